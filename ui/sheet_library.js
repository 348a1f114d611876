// The library sheet: bookmarks, history and downloads, one tab at a time.
// Bookmarks come with the state document and are searched here; history is
// asked of the browser for each search, and asked again after a removal or
// a clearing, since the state document does not carry it.

import { currentState, query, send } from './shared/bridge.js';
import { formatLocale, t } from './shared/l10n.js';
import {
  bookmarkAddress, bookmarkRows, clearHistoryRequest, historyGroups, historyRequest, kHistoryRanges, kLibraryTabs,
} from './shared/library_model.js';
import { downloadRows } from './shared/sheet_model.js';
import { segments } from './sheet_settings.js';
import { icon } from './shared/ui_kit.js';
import { arr, obj, str } from './shared/values.js';
import { h } from './shared/vdom.js';

const kTabIcons = { bookmarks: 'star', history: 'history', downloads: 'download' };
// Answers to history searches can come back out of order; only the newest
// counts.
let historySeq = 0;

export function loadHistory(ctx) {
  const d = ctx.draft;
  const seq = ++historySeq;
  query('history.search', historyRequest(d.query, d.scope)).then((entries) => {
    if (seq !== historySeq || ctx.draft !== d) return;
    d.entries = Array.isArray(entries) ? entries : [];
    ctx.draw();
  }, () => {});
}

function openEntry(ctx, url, spaceId) {
  send('tab.new', { input: url, spaceId: str(spaceId), foreground: true });
  ctx.close();
}

function searchBox(ctx, labelKey, onSearch) {
  return h('input', {
    key: `search-${ctx.draft.tab}`, class: 'text-input library-search', type: 'search', name: 'librarySearch',
    value: ctx.draft.query, spellcheck: 'false', autocomplete: 'off', placeholder: t(labelKey), 'aria-label': t(labelKey),
    'data-autofocus': '',
    onInput: (event) => { ctx.draft.query = event.target.value; onSearch(); },
    // Enter opens the first row rather than submitting the panel.
    onKeyDown: (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      const first = document.querySelector('.library-row .library-open');
      if (first) first.click();
    },
  });
}

// The title field of a bookmark being renamed: Enter or leaving the field
// keeps the new title, Escape the old one.
function renameField(ctx, row) {
  const d = ctx.draft;
  const finish = (keep) => {
    if (d.renaming !== row.id) return;
    const title = d.renameText.trim();
    d.renaming = '';
    if (keep && title && title !== row.title) send('bookmark.rename', { id: row.id, title });
    ctx.draw();
  };
  return h('input', {
    key: `rename-${row.id}`, class: 'text-input library-rename', type: 'text', name: 'bookmarkTitle', value: d.renameText,
    spellcheck: 'false', autocomplete: 'off', 'aria-label': t('library.titleField'), 'data-autofocus': '',
    onInput: (event) => { d.renameText = event.target.value; },
    onKeyDown: (event) => {
      if (event.key !== 'Enter' && event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      finish(event.key === 'Enter');
    },
    onBlur: () => finish(true),
  });
}

function renameButton(ctx, row) {
  const label = t('library.renameFor', { name: row.title });
  return h('button', {
    type: 'button', class: 'icon-button library-rename-button', title: label, 'aria-label': label,
    onClick: () => {
      ctx.draft.renaming = row.id;
      ctx.draft.renameText = row.title;
      ctx.draw();
      const field = document.querySelector('.library-rename');
      if (field) { field.focus(); field.select(); }
    },
  }, icon('edit'));
}

function entryRow(ctx, row, kind) {
  const removeLabel = `${t('library.remove')}: ${row.title}`;
  const renaming = kind === 'bookmark' && ctx.draft.renaming === row.id;
  return h('li', { key: kind === 'bookmark' ? row.id : `${row.spaceId}|${row.url}`, class: 'library-row', 'data-url': row.url },
    renaming ? renameField(ctx, row) : h('button', {
      type: 'button', class: 'library-open', title: row.url,
      onClick: () => openEntry(ctx, row.url, kind === 'history' ? row.spaceId : ''),
    },
    row.favicon ? h('img', { class: 'favicon', src: row.favicon, alt: '', draggable: 'false' }) : icon(kind === 'bookmark' ? 'star' : 'globe'),
    h('span', { class: 'library-title' }, row.title),
    h('span', { class: 'library-host' }, row.host),
    row.timeText ? h('span', { class: 'library-time' }, row.timeText) : null),
    kind === 'bookmark' && !renaming ? renameButton(ctx, row) : null,
    h('button', {
      type: 'button', class: 'icon-button library-remove', title: removeLabel, 'aria-label': removeLabel,
      onClick: () => {
        if (kind === 'bookmark') {
          send('bookmark.remove', { id: row.id });
          return;
        }
        query('history.remove', { url: row.url, spaceId: row.spaceId }).then(() => loadHistory(ctx), () => {});
      },
    }, icon('close')));
}

// The form that adds a bookmark by its address, below the list.
function addBookmarkForm(ctx) {
  const d = ctx.draft;
  if (!d.adding) {
    return h('footer', { class: 'actions library-add' }, h('span', { class: 'grow' }),
      h('button', {
        type: 'button', class: 'button', name: 'addBookmark',
        onClick: () => {
          d.adding = { url: '', title: '', bad: false };
          ctx.draw();
          const field = document.querySelector('.library-add-url');
          if (field) field.focus();
        },
      }, icon('plus'), h('span', null, t('library.addBookmark'))));
  }
  const add = () => {
    const url = bookmarkAddress(d.adding.url);
    if (!url) {
      d.adding.bad = true;
      ctx.draw();
      return;
    }
    query('bookmark.add', { url, title: d.adding.title.trim() || url }).then(() => { d.adding = null; ctx.draw(); }, () => {});
  };
  const enter = (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      event.stopPropagation();
      add();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      d.adding = null;
      ctx.draw();
    }
  };
  return h('div', { class: 'library-add-form' },
    h('div', { class: 'field-row' },
      h('input', {
        class: 'text-input library-add-url', type: 'url', name: 'bookmarkUrl', value: d.adding.url, spellcheck: 'false',
        autocomplete: 'off', placeholder: t('library.addAddress'), 'aria-label': t('library.addAddress'),
        'aria-invalid': d.adding.bad ? 'true' : 'false',
        onInput: (event) => { d.adding.url = event.target.value; }, onKeyDown: enter,
      }),
      h('input', {
        class: 'text-input library-add-title', type: 'text', name: 'bookmarkTitleNew', value: d.adding.title, spellcheck: 'false',
        autocomplete: 'off', placeholder: t('library.addTitle'), 'aria-label': t('library.addTitle'),
        onInput: (event) => { d.adding.title = event.target.value; }, onKeyDown: enter,
      })),
    d.adding.bad ? h('p', { class: 'hint error', role: 'alert' }, t('library.badAddress')) : null,
    h('footer', { class: 'actions' }, h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button', onClick: () => { d.adding = null; ctx.draw(); } }, t('sheet.cancel')),
      h('button', { type: 'button', class: 'button primary', name: 'addBookmarkSave', onClick: add }, t('library.add'))));
}

function bookmarksTab(ctx) {
  const rows = bookmarkRows(currentState(), ctx.draft.query);
  const any = arr(obj(currentState()).bookmarks).length > 0;
  return [
    searchBox(ctx, 'library.searchBookmarks', () => ctx.draw()),
    rows.length
      ? h('ul', { class: 'library-list', 'aria-label': t('library.bookmarks') }, rows.map((row) => entryRow(ctx, row, 'bookmark')))
      : h('p', { class: 'message library-empty' }, t(any ? 'library.noMatches' : 'library.noBookmarks')),
    addBookmarkForm(ctx),
  ];
}

function dayTitle(day) {
  if (day === 'today') return t('library.today');
  if (day === 'yesterday') return t('library.yesterday');
  try {
    return new Intl.DateTimeFormat(formatLocale() || undefined, { dateStyle: 'full' }).format(new Date(day * 1000));
  } catch (_) {
    return new Date(day * 1000).toDateString();
  }
}

function timeText(seconds) {
  try {
    return new Intl.DateTimeFormat(formatLocale() || undefined, { timeStyle: 'short' }).format(new Date(seconds * 1000));
  } catch (_) {
    return '';
  }
}

function historyTab(ctx) {
  const d = ctx.draft;
  const state = obj(currentState());
  const spaces = arr(state.spaces).filter((s) => s && typeof s.id === 'string');
  const groups = d.entries ? historyGroups(d.entries, Date.now() / 1000) : [];
  const scopes = spaces.map((s) => [s.id, str(s.name)]).concat([['', t('library.allSpaces')]]);
  let list;
  if (!d.entries) list = h('p', { class: 'message library-empty' }, t('library.loading'));
  else if (!groups.length) list = h('p', { class: 'message library-empty' }, t(d.query.trim() ? 'library.noMatches' : 'library.noHistory'));
  else {
    list = h('div', { class: 'library-list history-list', role: 'list', 'aria-label': t('library.history') }, groups.map((group) => h('section', {
      key: String(group.day), class: 'library-day',
    }, h('h2', { class: 'library-day-title' }, dayTitle(group.day)),
    h('ul', null, group.rows.map((row) => entryRow(ctx, { ...row, timeText: timeText(row.time) }, 'history'))))));
  }
  return [
    searchBox(ctx, 'library.searchHistory', () => loadHistory(ctx)),
    spaces.length > 1 ? segments('scope', d.scope, scopes, (value) => { d.scope = value; d.entries = null; ctx.draw(); loadHistory(ctx); }, t('library.scope')) : null,
    list,
    h('footer', { class: 'actions library-clear' },
      segments('clearRange', d.range, kHistoryRanges.map((r) => [r, t(`settings.range.${r}`)]), (value) => { d.range = value; d.cleared = ''; ctx.draw(); }, t('library.clearRange')),
      h('span', { class: 'grow clear-result', role: 'status' }, d.cleared ? t(d.cleared) : ''),
      h('button', {
        type: 'button', class: 'button danger', name: 'clearHistory', disabled: d.clearing ? true : null,
        onClick: () => {
          d.clearing = true;
          d.cleared = '';
          ctx.draw();
          const done = (key) => { d.clearing = false; d.cleared = key; ctx.draw(); loadHistory(ctx); };
          query('data.clear', clearHistoryRequest(d.scope, d.range)).then(
            (answer) => done(obj(answer).ok === true ? 'settings.clear.done' : 'settings.clear.failed'),
            () => done('settings.clear.failed'));
        },
      }, t('library.clearHistory'))),
  ];
}

const kDownloadCommands = { cancel: 'download.cancel', open: 'download.open', reveal: 'download.reveal' };

function downloadRow(row) {
  const button = (action, labelKey, glyph) => h('button', {
    key: action, type: 'button', class: `icon-button download-${action}`, 'data-id': String(row.id),
    title: t(labelKey), 'aria-label': `${t(labelKey)}: ${row.name}`,
    onClick: () => send(kDownloadCommands[action], { id: row.id }),
  }, icon(glyph));
  const glyphs = { cancel: ['downloads.cancel', 'close'], open: ['downloads.open', 'open'], reveal: ['downloads.reveal', 'folder'] };
  return h('li', { key: String(row.id), class: `download-row ${row.state}`, 'data-id': String(row.id) },
    h('div', { class: 'download-text' },
      h('span', { class: 'download-name', title: row.name }, row.name),
      h('span', { class: 'download-detail' }, t(row.detailKey, row.args)),
      row.running ? h('div', { class: `download-bar${row.fraction < 0 ? ' unknown' : ''}`, role: 'progressbar',
        'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': row.fraction < 0 ? null : String(Math.round(row.fraction * 100)) },
      h('span', { style: { width: `${Math.round((row.fraction < 0 ? 0.3 : row.fraction) * 100)}%` } })) : null),
    h('div', { class: 'download-actions' }, row.actions.map((a) => button(a, glyphs[a][0], glyphs[a][1]))));
}

function downloadsTab(ctx) {
  const rows = downloadRows(currentState());
  const finished = rows.some((r) => !r.running);
  return [
    rows.length
      ? h('ul', { class: 'download-list', 'aria-label': t('library.downloads') }, rows.map(downloadRow))
      : h('p', { class: 'message download-empty' }, t('downloads.empty')),
    h('footer', { class: 'actions' },
      h('button', { type: 'button', class: 'button quiet download-folder', onClick: () => send('download.openFolder') },
        icon('folder'), h('span', null, t('downloads.openFolder'))),
      h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button download-clear', disabled: finished ? null : '', onClick: () => send('download.clear') },
        t('downloads.clear')),
      h('button', { type: 'button', class: 'button primary', 'data-autofocus': '', onClick: () => ctx.close() }, t('sheet.close'))),
  ];
}

const kTabViews = { bookmarks: bookmarksTab, history: historyTab, downloads: downloadsTab };

// `ctx`: { draft, draw, panel, close }.
export function libraryView(ctx) {
  const d = ctx.draft;
  if (!kLibraryTabs.includes(d.tab)) d.tab = kLibraryTabs[0];
  if (d.tab === 'history' && d.entries === null && !d.loading) {
    d.loading = true;
    loadHistory(ctx);
  }
  return ctx.panel(t('library.title'), [
    h('div', { class: 'segments library-tabs', role: 'tablist', 'aria-label': t('library.title') },
      kLibraryTabs.map((tab) => h('button', {
        key: tab, type: 'button', class: 'segment', role: 'tab', 'data-tab': tab,
        'aria-selected': tab === d.tab ? 'true' : 'false', 'aria-checked': tab === d.tab ? 'true' : 'false',
        onClick: () => {
          if (d.tab === tab) return;
          d.tab = tab;
          d.query = '';
          d.entries = null;
          d.loading = false;
          d.cleared = '';
          ctx.draw();
          const input = document.querySelector('.library-search');
          if (input) input.focus();
        },
      }, icon(kTabIcons[tab]), h('span', null, t(`library.${tab}`))))),
    h('div', { class: 'library-body', 'data-tab': d.tab }, kTabViews[d.tab](ctx)),
  ], { width: 560 });
}
