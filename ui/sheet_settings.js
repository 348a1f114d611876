// The settings sheet: one section at a time, chosen from the list at its
// side. Every control takes effect at once through "settings.set" (or its
// own command); the state push that follows redraws the section with what
// the browser stored, so a refused value never stays on screen.

import { agentsSectionView } from './shared/agents_section.js';
import { extensionsSectionView } from './shared/extensions_section.js';
import { linksSectionView } from './shared/links_section.js';
import { currentState, query, send } from './shared/bridge.js';
import { engineName, formatLocale, language, t } from './shared/l10n.js';
import {
  acceleratorOf, clearRequest, kSettingsSections, languageChoices, regionChoices, searchChoices, shortcutOutcome,
  spacesSection, webDarkExceptions,
} from './shared/settings_model.js';
import { updatesSection } from './shared/updates_model.js';
import { arr, bool, obj, str } from './shared/values.js';
import { h } from './shared/vdom.js';

const kThemes = ['plain', 'mist', 'matcha', 'sakura', 'dusk', 'graphite'];
const kWallpapers = ['theme', 'none', 'aurora', 'dawn', 'forest', 'ocean', 'night'];
const kRanges = ['hour', 'day', 'week', 'all'];

function settingsOf() {
  return obj(obj(currentState()).settings);
}

function set(key, value, ctx) {
  query('settings.set', { key, value }).then((stored) => {
    ctx.draft.refused = stored === true ? '' : key;
    ctx.draw();
  }, () => {});
}

// One button per value; `options` are [value, text] pairs. Long lists wrap.
export function segments(name, current, options, onPick, label = t(`settings.${name}`)) {
  return h('div', {
    class: `segments${options.length > 3 ? ' wrap' : ''}`, role: 'radiogroup', 'aria-label': label,
    'data-setting': name,
  }, options.map(([value, text]) => h('button', {
    key: value, type: 'button', class: 'segment', role: 'radio', 'data-value': value,
    'aria-checked': current === value ? 'true' : 'false', onClick: () => onPick(value),
  }, text)));
}

function select(name, current, options, onPick) {
  return h('select', {
    class: 'select', name, 'aria-label': t(`settings.${name}`),
    onChange: (event) => onPick(event.target.value),
  }, options.map(([value, label]) => h('option', {
    key: value, value, selected: value === current ? 'selected' : null,
  }, label)));
}

function check(name, checked, onChange) {
  return h('label', { class: 'check' },
    h('input', { type: 'checkbox', name, checked, onChange: (event) => onChange(event.target.checked) }),
    h('span', null, t(`settings.${name}`)));
}

function appearanceSection(ctx) {
  const s = settingsOf();
  return [
    ctx.field('settings.appearance', segments('appearance', str(s.appearance, 'system'),
      [['system', t('appearance.system')], ['light', t('appearance.light')], ['dark', t('appearance.dark')]],
      (value) => set('appearance', value, ctx))),
    ctx.field('settings.theme', segments('theme', str(s.theme, 'plain'), kThemes.map((id) => [id, t(`theme.${id}`)]),
      (value) => set('theme', value, ctx))),
    ctx.field('settings.wallpaper', select('wallpaper', str(s.wallpaper, 'theme'),
      kWallpapers.map((id) => [id, t(`wallpaper.${id}`)]), (value) => set('wallpaper', value, ctx))),
    check('webDark', str(s.webDark, 'auto') === 'auto', (on) => set('webDark', on ? 'auto' : 'off', ctx)),
    webDarkExceptionsView(ctx),
    check('spaceTint', bool(s.spaceTint, true), (on) => set('spaceTint', on, ctx)),
    check('showShortcuts', bool(s.showShortcuts, true), (on) => set('showShortcuts', on, ctx)),
  ];
}

// The sites forced dark mode leaves as they are, each darkened again by its
// own button.
function webDarkExceptionsView(ctx) {
  const hosts = webDarkExceptions(currentState());
  return ctx.field('settings.webDarkExceptions', hosts.length
    ? h('ul', { class: 'item-list webdark-exceptions' }, hosts.map((host) => h('li', { key: host, class: 'item-row', 'data-key': host },
      h('span', { class: 'item-name' }, host),
      h('button', {
        type: 'button', class: 'button quiet', name: 'removeWebDarkException', 'aria-label': t('settings.webDarkRemoveFor', { host }),
        onClick: () => send('webdark.removeException', { host }),
      }, t('settings.webDarkRemove')))))
    : h('p', { class: 'hint' }, t('settings.webDarkNoExceptions')));
}

function languageSection(ctx) {
  const s = settingsOf();
  const l10n = obj(obj(currentState()).localization);
  return [
    ctx.field('settings.uiLanguage', segments('uiLanguage', str(s.uiLanguage, 'system'),
      languageChoices(l10n).map((c) => [c.value, c.label || t(c.labelKey)]), (value) => set('uiLanguage', value, ctx))),
    ctx.field('settings.region', select('region', str(s.region, 'system'),
      regionChoices(l10n, formatLocale()).map((c) => [c.value, c.label || t(c.labelKey)]), (value) => set('region', value, ctx))),
  ];
}

function searchSection(ctx) {
  const state = obj(currentState());
  const s = obj(state.settings);
  const choices = searchChoices(state).map((c) => [c.value, c.value === 'custom' ? t('settings.customEngine') : engineName(c.value, c.label)]);
  if (ctx.draft.customUrl === undefined) ctx.draft.customUrl = str(s.customSearchUrl);
  return [
    ctx.field('settings.searchEngine', segments('searchEngine', str(s.searchEngine), choices, (value) => set('searchEngine', value, ctx))),
    ctx.field('settings.customSearchUrl', h('div', { class: 'row' },
      h('input', {
        class: 'text-input', type: 'url', name: 'customSearchUrl', value: ctx.draft.customUrl, spellcheck: 'false',
        autocomplete: 'off', placeholder: 'https://example.com/search?q=%s',
        onInput: (event) => { ctx.draft.customUrl = event.target.value; },
        onKeyDown: (event) => {
          if (event.key !== 'Enter') return;
          event.preventDefault();
          event.stopPropagation();
          set('customSearchUrl', ctx.draft.customUrl.trim(), ctx);
        },
      }),
      h('button', { type: 'button', class: 'button', name: 'saveCustomSearch', onClick: () => set('customSearchUrl', ctx.draft.customUrl.trim(), ctx) },
        t('settings.use'))),
    ctx.draft.refused === 'customSearchUrl' ? t('settings.customSearchHint') : null),
  ];
}

function startupSection(ctx) {
  const s = settingsOf();
  return [
    ctx.field('settings.startup', segments('startup', str(s.startup, 'restore'),
      [['restore', t('settings.startupRestore')], ['newtab', t('settings.startupNewTab')]], (value) => set('startup', value, ctx))),
  ];
}

// The name of a shortcut's command; the numbered tab and space commands
// share one text each.
function shortcutName(id) {
  const numbered = /^(tab|space)\.(\d)$/.exec(id);
  if (numbered) return t(numbered[1] === 'tab' ? 'shortcut.tabN' : 'shortcut.spaceN', { n: numbered[2] });
  return t(`shortcut.${id}`);
}

// The shortcut being recorded: { ctx, id }. While it is set the browser's
// own shortcuts are suspended, and the next key press (with its modifiers)
// becomes the command's key; Escape alone cancels.
let recorder = null;

function stopRecording() {
  if (!recorder) return;
  const { ctx } = recorder;
  recorder = null;
  send('shortcuts.record', { on: false });
  ctx.draw();
}

// A sheet that opens or closes never keeps recording.
export function resetShortcutRecorder() {
  recorder = null;
}

window.addEventListener('keydown', (event) => {
  if (!recorder) return;
  event.preventDefault();
  event.stopPropagation();
  if (event.repeat) return;
  const plain = !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey;
  if (plain && event.code === 'Escape') {
    stopRecording();
    return;
  }
  const keys = acceleratorOf(event);
  if (!keys) return;
  const { ctx, id } = recorder;
  stopRecording();
  query('shortcuts.set', { id, keys: [keys] }).then((answer) => {
    ctx.draft.shortcutNote = { id, ...shortcutOutcome(answer, id, keys, shortcutName) };
    ctx.draw();
    const shown = document.querySelector('.shortcut-note');
    if (shown) shown.scrollIntoView({ block: 'nearest' });
  }, () => {});
}, true);

// Every command with its keys, each changed by recording a key press and
// given its default keys back by its reset.
function shortcutsSection(ctx) {
  const list = arr(obj(currentState()).shortcuts).filter((s) => s && typeof s.id === 'string');
  const note = ctx.draft.shortcutNote;
  const row = (shortcut) => {
    const name = shortcutName(shortcut.id);
    const recording = recorder && recorder.id === shortcut.id;
    const keys = arr(shortcut.keys).filter((k) => typeof k === 'string');
    return h('li', { key: shortcut.id, class: `shortcut-row${recording ? ' recording' : ''}`, 'data-id': shortcut.id },
      h('span', { class: 'grow' }, name),
      recording
        ? h('span', { class: 'keys recording-prompt', role: 'status' }, t('settings.shortcut.recording'))
        : h('span', { class: 'keys' }, keys.length ? keys.map((k) => h('kbd', { key: k }, k)) : h('span', { class: 'muted' }, t('settings.shortcut.none'))),
      h('button', {
        type: 'button', class: 'button quiet shortcut-change', 'aria-label': t('settings.shortcut.changeFor', { name }),
        'aria-pressed': recording ? 'true' : 'false',
        onClick: () => {
          if (recording) {
            stopRecording();
            return;
          }
          recorder = { ctx, id: shortcut.id };
          ctx.draft.shortcutNote = null;
          send('shortcuts.record', { on: true });
          ctx.draw();
        },
      }, t(recording ? 'sheet.cancel' : 'settings.shortcut.change')),
      shortcut.custom === true ? h('button', {
        type: 'button', class: 'button quiet shortcut-reset', 'aria-label': t('settings.shortcut.resetFor', { name }),
        onClick: () => {
          stopRecording();
          ctx.draft.shortcutNote = null;
          send('shortcuts.reset', { id: shortcut.id });
        },
      }, t('settings.shortcut.reset')) : null,
      note && note.id === shortcut.id
        ? h('p', { class: `shortcut-note${note.problem ? ' problem' : ''}`, role: 'status' }, t(note.key, note.args))
        : null);
  };
  return [
    h('p', { class: 'message' }, t('settings.shortcut.hint')),
    h('ul', { class: 'shortcut-list' }, list.map(row)),
    h('footer', { class: 'actions' }, h('span', { class: 'grow' }),
      h('button', {
        type: 'button', class: 'button', name: 'resetShortcuts', disabled: list.some((s) => s.custom === true) ? null : true,
        onClick: () => {
          stopRecording();
          ctx.draft.shortcutNote = null;
          send('shortcuts.reset', { id: '' });
        },
      }, t('settings.shortcut.resetAll'))),
  ];
}

function privacySection(ctx) {
  const d = ctx.draft;
  if (!d.clear) d.clear = { range: 'hour', history: true, cookies: true, cache: true, spaceId: '' };
  const c = d.clear;
  const spaces = arr(obj(currentState()).spaces).filter((s) => s && typeof s.id === 'string');
  const toggle = (name) => h('label', { class: 'check' },
    h('input', { type: 'checkbox', name: `clear-${name}`, checked: c[name], onChange: (event) => { c[name] = event.target.checked; } }),
    h('span', null, t(`settings.clear.${name}`)));
  return [
    ctx.field('settings.clear.range', segments('clearRange', c.range, kRanges.map((r) => [r, t(`settings.range.${r}`)]), (value) => { c.range = value; ctx.draw(); })),
    ctx.field('settings.clear.target', segments('clearTarget', c.spaceId,
      [['', t('settings.clear.everywhere')]].concat(spaces.map((s) => [s.id, str(s.name)])), (value) => { c.spaceId = value; ctx.draw(); })),
    toggle('history'), toggle('cookies'), toggle('cache'),
    h('footer', { class: 'actions' },
      h('span', { class: 'grow clear-result', role: 'status' }, d.cleared ? t(d.cleared) : ''),
      h('button', {
        type: 'button', class: 'button danger', name: 'clearData', disabled: d.clearing ? true : null,
        onClick: () => {
          d.clearing = true;
          d.cleared = '';
          ctx.draw();
          query('data.clear', clearRequest(c)).then((answer) => {
            d.clearing = false;
            d.cleared = obj(answer).ok === true ? 'settings.clear.done' : 'settings.clear.failed';
            ctx.draw();
          }, () => {
            d.clearing = false;
            d.cleared = 'settings.clear.failed';
            ctx.draw();
          });
        },
      }, t('settings.clear.button'))),
  ];
}

// When the last check ran, in the user's locale; '' before the first.
function checkTime(seconds) {
  if (!(seconds > 0)) return '';
  try {
    return new Intl.DateTimeFormat(formatLocale() || undefined, { dateStyle: 'medium', timeStyle: 'short' })
      .format(new Date(seconds * 1000));
  } catch (_) {
    return new Date(seconds * 1000).toISOString();
  }
}

function updatesView() {
  const u = updatesSection(obj(currentState()).update, language());
  const when = checkTime(u.lastCheck);
  const percent = u.progress >= 0 ? Math.round(u.progress * 100) : null;
  const known = ['idle', 'checking', 'current', 'available', 'downloading', 'verifying', 'ready', 'error'];
  let stateKey = `settings.updates.state.${known.includes(u.state) ? u.state : 'idle'}`;
  if (u.state === 'downloading' && percent !== null) stateKey = 'settings.updates.state.downloadingPercent';
  return [
    h('p', { class: 'message', id: 'update-current' }, t('settings.updates.current', { version: u.current })),
    h('p', { class: 'message update-state', id: 'update-state', 'data-state': u.state, role: 'status' },
      t(stateKey, { version: u.latest ? u.latest.version : '', percent: percent ?? 0 })),
    h('p', { class: 'hint', id: 'update-last-check' },
      when ? t('settings.updates.lastCheck', { time: when }) : t('settings.updates.neverChecked')),
    u.state === 'error' && u.error ? h('p', { class: 'error', id: 'update-error', role: 'alert' }, t(u.error)) : null,
    u.latest ? h('section', { class: 'release', id: 'update-release' },
      h('h2', null, t('settings.updates.latest', { version: u.latest.version })),
      u.latest.date ? h('p', { class: 'hint' }, u.latest.date) : null,
      u.latest.notes.length
        ? h('ul', { class: 'release-notes' }, u.latest.notes.map((line, i) => h('li', { key: String(i) }, line)))
        : null) : null,
    h('footer', { class: 'actions' }, h('span', { class: 'grow' }),
      u.actions.map((action) => h('button', { key: action, type: 'button', class: 'button', onClick: () => send(action) },
        t(`settings.${action}`)))),
  ];
}

// Every space with its accounts. Each control opens the sheet the sidebar
// opens for the same thing (the space and folder sheets, the confirmations),
// in place of this one.
function spacesView() {
  const open = (mode, payload) => send('sheet.show', { mode, payload });
  const action = (name, label, labelFor, onClick, danger = false) => h('button', {
    type: 'button', class: `button quiet${danger ? ' danger-text' : ''}`, name, 'aria-label': labelFor, onClick,
  }, label);
  const account = (a) => h('li', { key: a.id, class: 'account-row', 'data-id': a.id },
    h('span', { class: 'dot', style: { background: a.color || null }, 'aria-hidden': 'true' }),
    h('span', { class: 'grow' }, a.name),
    action('editAccount', t('settings.spaces.edit'), t('settings.spaces.editFor', { name: a.name }),
      () => open('folder', { folderId: a.id })),
    action('clearAccount', t('settings.spaces.clear'), t('settings.spaces.clearFor', { name: a.name }),
      () => open('confirm', { action: 'clearAccount', folderId: a.id })),
    action('deleteAccount', t('settings.spaces.delete'), t('settings.spaces.deleteFor', { name: a.name }),
      () => open('confirm', { action: 'deleteAccount', folderId: a.id }), true));
  const space = (s) => h('li', { key: s.id, class: 'space-entry', 'data-id': s.id },
    h('div', { class: 'settings-space-row' },
      h('span', { class: 'dot', style: { background: s.color || null }, 'aria-hidden': 'true' }),
      h('span', { class: 'grow space-name' }, s.name),
      action('editSpace', t('settings.spaces.edit'), t('settings.spaces.editFor', { name: s.name }),
        () => open('space', { spaceId: s.id })),
      s.canDelete ? action('deleteSpace', t('settings.spaces.delete'), t('settings.spaces.deleteFor', { name: s.name }),
        () => open('confirm', { action: 'deleteSpace', spaceId: s.id }), true) : null),
    h('ul', { class: 'account-list', 'aria-label': t('settings.spaces.accountsOf', { name: s.name }) },
      s.accounts.map(account),
      s.accounts.length ? null : h('li', { class: 'account-row muted' }, t('settings.spaces.noAccounts'))),
    h('div', { class: 'account-row' },
      action('newAccount', t('settings.spaces.newAccount'), t('settings.spaces.newAccountIn', { name: s.name }),
        () => open('folder', { kind: 'account', spaceId: s.id }))));
  return [
    h('ul', { class: 'settings-space-list' }, spacesSection(currentState()).map(space)),
    h('footer', { class: 'actions' }, h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button', name: 'newSpace', onClick: () => open('space', {}) },
        t('settings.spaces.newSpace'))),
  ];
}

const kSectionViews = {
  appearance: appearanceSection, language: languageSection, search: searchSection, startup: startupSection,
  spaces: spacesView,
  shortcuts: shortcutsSection, privacy: privacySection, updates: updatesView,
  agents: (ctx) => agentsSectionView(currentState(), ctx.draw),
  links: (ctx) => linksSectionView(currentState(), ctx.draw),
  extensions: (ctx) => extensionsSectionView(currentState(), ctx.draw),
};

// The draft of a settings sheet: the section asked for, else the first.
export function settingsDraft(payload) {
  const asked = str(obj(payload).section);
  return { section: kSettingsSections.includes(asked) ? asked : kSettingsSections[0] };
}

export function settingsView(ctx) {
  const section = kSettingsSections.includes(ctx.draft.section) ? ctx.draft.section : kSettingsSections[0];
  const view = kSectionViews[section];
  return ctx.panel(t('settings.title'), h('div', { class: 'settings' },
    h('nav', { class: 'settings-nav', role: 'tablist', 'aria-label': t('settings.title') },
      kSettingsSections.filter((id) => kSectionViews[id]).map((id) => h('button', {
        key: id, type: 'button', class: 'settings-tab', role: 'tab', 'data-section': id,
        'aria-selected': id === section ? 'true' : 'false',
        onClick: () => { stopRecording(); ctx.draft.section = id; ctx.draft.refused = ''; ctx.draw(); },
      }, t(`settings.section.${id}`)))),
    h('div', { class: 'settings-body', role: 'tabpanel', 'data-section': section }, view ? view(ctx) : null)),
  { width: 640 });
}
