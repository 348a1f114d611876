// The overlay page: "sheet.html" draws sheets, "sheet.html#suggest" the
// omnibox suggestions. Both answer the browser's opening handshake: the
// browser pushes the state, sends "open" with a generation number, and shows
// the overlay when the page acknowledges that generation.
//
// A sheet is one panel over a frosted picture of the window (the backdrop
// the browser sends), or the find bar across the top of the page. It opens
// with its first field focused, keeps Tab inside itself, confirms on Enter
// and closes on Escape.

import { resetAgentsDraft } from './shared/agents_section.js';
import { resetLinksDraft } from './shared/links_section.js';
import { afterFrame, currentState, flushState, onEvent, query, send } from './shared/bridge.js';
import { engineName, t } from './shared/l10n.js';
import { drawFrosted } from './shared/frost.js';
import { startPage } from './shared/page.js';
import {
  confirmPlan, extensionSheetPlan, findCountText, findSpace, folderCreateRequest, folderDraft, kConfirmActions,
  kSheetModes, kSpaceIcons, openWithChoices, paletteOf,
} from './shared/sheet_model.js';
import { routeOptions } from './shared/proxies_model.js';
import { buildSuggestions, historyQuery, moveSelection } from './shared/suggest_model.js';
import { libraryDraft } from './shared/library_model.js';
import { libraryView } from './sheet_library.js';
import { resetShortcutRecorder, settingsDraft, settingsView } from './sheet_settings.js';
import { icon, spaceGlyph, spaceIconName } from './shared/ui_kit.js';
import { arr, inkOn, num, obj, str } from './shared/values.js';
import { h, render } from './shared/vdom.js';
import { isProxySheet, proxySheetView, resetProxySheet } from './sheet_proxies.js';

const kSuggest = location.hash === '#suggest';
const root = document.getElementById('sheet');
if (kSuggest) document.documentElement.dataset.surface = 'suggest';

let sheet = null; // the payload of the open sheet
let draft = {}; // what the open sheet's fields hold
let pieces = []; // the backdrop pictures of the open sheet
let findResult = null;
let suggest = null; // { gen, text, layout, selected, history }
// Answers to history queries come back out of order; only the newest counts.
let historySeq = 0;

// ----- opening and closing ------------------------------------------------------

function mode() {
  return sheet ? str(sheet.mode) : '';
}

// The opening shown now; a close names it, so that one sent late (after a
// slow request) leaves a sheet opened since alone.
function openingGen() {
  return sheet ? num(sheet.gen) : undefined;
}

function close(refocus = true, gen = openingGen()) {
  send('sheet.close', gen === undefined ? { refocus } : { refocus, gen });
}

function initialDraft(name, payload, state) {
  const p = obj(payload);
  if (name === 'space') {
    const space = findSpace(state, str(p.spaceId));
    if (space) {
      return { editing: true, id: space.id, name: str(space.name), color: str(space.color), icon: str(space.icon), proxy: str(space.proxy) };
    }
    const used = new Set(arr(obj(state).spaces).map((s) => s && s.color));
    const palette = paletteOf(state);
    return { editing: false, id: '', name: '', color: palette.find((c) => !used.has(c)) || palette[0], icon: '', proxy: '' };
  }
  if (name === 'folder') return folderDraft(state, p);
  if (name === 'welcome') {
    const first = arr(obj(state).spaces)[0] || {};
    return {
      spaceName: str(first.name), appearance: str(obj(obj(state).settings).appearance, 'system'),
      account: false, accountName: '',
    };
  }
  if (name === 'find') return { text: str(p.text) };
  if (name === 'settings') return settingsDraft(p);
  if (name === 'library') return libraryDraft(p, state);
  if (name === 'openwith' || name === 'openapp') return { remember: false };
  if (name === 'extension') return { outcome: null };
  return {};
}

// Whether two openings ask for the same sheet with the same arguments; the
// generation, the place and the backdrop belong to the opening only.
function sameSheet(a, b) {
  const args = (p) => JSON.stringify(Object.keys(p).filter((k) => !['gen', 'frame', 'layout', 'backdrop'].includes(k))
    .sort().map((k) => [k, p[k]]));
  return args(a) === args(b);
}

function focusFirst() {
  const target = root.querySelector('[data-autofocus]') || focusables()[0];
  if (target) {
    target.focus();
    if (typeof target.select === 'function') target.select();
  }
}

onEvent('open', (payload) => {
  if (kSuggest) return openSuggest(payload);
  const name = str(payload.mode);
  const gen = num(payload.gen);
  const usable = (kSheetModes.includes(name) && (name !== 'confirm' || kConfirmActions.includes(str(payload.action))) &&
    (name !== 'extension' || extensionSheetPlan(payload, null, t) !== null)) || isProxySheet(name, payload);
  if (!usable) {
    // Sheets whose pages do not exist yet are never shown.
    sheet = null;
    draw();
    close(false, gen);
    return undefined;
  }
  // A quick switch comes without a backdrop and keeps the pictures it has.
  if (Array.isArray(payload.backdrop)) pieces = payload.backdrop.slice();
  // The same sheet asked for again while it shows (its command run twice, or
  // an opening that arrives after the user has begun to type) keeps what the
  // user entered: only its generation and its place are new.
  if (sheet && sameSheet(sheet, payload)) {
    sheet = payload;
    draw();
    send('sheet.ready', { gen });
    afterFrame(() => send('sheet.painted', { gen }));
    return undefined;
  }
  sheet = payload;
  findResult = null;
  resetProxySheet();
  resetAgentsDraft();
  resetLinksDraft();
  resetShortcutRecorder();
  flushState();
  draft = initialDraft(name, payload, currentState());
  draw();
  focusFirst();
  send('sheet.ready', { gen });
  afterFrame(() => {
    if (sheet && num(sheet.gen) === gen && !root.contains(document.activeElement)) focusFirst();
    send('sheet.painted', { gen });
  });
  return undefined;
});

onEvent('backdropPiece', (piece) => {
  if (!sheet || num(piece.gen) !== num(sheet.gen)) return;
  pieces.push(piece);
  draw();
});

onEvent('backdrop', (payload) => {
  if (!sheet) return;
  sheet.frame = payload.frame;
  sheet.layout = payload.layout;
  pieces = arr(payload.backdrop);
  draw();
});

onEvent('findResult', (result) => {
  findResult = result;
  draw();
});

onEvent('closed', () => {
  resetShortcutRecorder();
  sheet = null;
  suggest = null;
  pieces = [];
  early = { text: null, key: null };
  draw();
});

// ----- keyboard -----------------------------------------------------------------

function focusables() {
  const panel = root.querySelector('.panel, .findbar');
  if (!panel) return [];
  return [...panel.querySelectorAll('input, button, select, [tabindex="0"]')]
    .filter((el) => !el.disabled && el.offsetParent !== null && el.tabIndex >= 0);
}

function trapTab(event) {
  const list = focusables();
  if (!list.length) return;
  const at = list.indexOf(document.activeElement);
  const next = event.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at + 1) % list.length;
  event.preventDefault();
  list[next].focus();
}

document.addEventListener('keydown', (event) => {
  if (kSuggest || !sheet) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    if (mode() === 'welcome') finishWelcome(false);
    else close();
  } else if (event.key === 'Tab') {
    trapTab(event);
  }
});

// ----- pieces of the panels -------------------------------------------------------

function field(labelKey, control, hint) {
  return h('label', { class: 'field' },
    h('span', { class: 'field-label' }, t(labelKey)),
    control,
    hint ? h('span', { class: 'field-hint' }, hint) : null);
}

function nameInput(value, placeholderKey, onInput) {
  return h('input', {
    class: 'text-input', type: 'text', value, maxlength: '80', spellcheck: 'false', autocomplete: 'off',
    placeholder: t(placeholderKey), 'data-autofocus': '', 'aria-label': t('field.name'),
    onInput: (event) => onInput(event.target.value),
  });
}

function swatches(current, onPick) {
  const palette = paletteOf(currentState());
  return h('div', { class: 'swatches', role: 'radiogroup', 'aria-label': t('field.color') },
    palette.map((color, index) => h('button', {
      key: color, type: 'button', class: 'swatch', role: 'radio',
      'aria-checked': color === current ? 'true' : 'false', 'aria-label': t('sheet.colorN', { index: index + 1 }),
      style: { '--swatch': color, '--swatch-ink': inkOn(color) },
      onClick: () => { onPick(color); draw(); },
    }, color === current ? icon('check') : null)));
}

function iconPicker(current, name, color) {
  const options = [''].concat(kSpaceIcons.map((n) => `i:${n}`));
  // An agent's "i:briefcase" is the picker's briefcase.
  const chosen = spaceIconName(current) ? `i:${spaceIconName(current)}` : current;
  return h('div', { class: 'icons', role: 'radiogroup', 'aria-label': t('field.icon') },
    options.map((value, index) => h('button', {
      key: value || 'letter', type: 'button', class: 'icon-choice', role: 'radio',
      'aria-checked': value === chosen ? 'true' : 'false',
      'aria-label': value ? t('sheet.iconN', { index }) : t('sheet.iconLetter'),
      style: { '--space-color': color },
      onClick: () => { draft.icon = value; draw(); },
    }, spaceGlyph({ icon: value, name: name || '?' }))));
}

function routeSelect(current, kind, onPick) {
  const choices = routeOptions(currentState(), kind);
  const known = choices.some((c) => c.value === current);
  return h('select', {
    class: 'select', 'aria-label': t('field.route'),
    onChange: (event) => onPick(event.target.value),
  }, choices.concat(known ? [] : [{ value: current, label: current }]).map((choice) => h('option', {
    key: choice.value || 'inherit', value: choice.value, selected: choice.value === current ? 'selected' : null,
  }, choice.labelKey ? t(choice.labelKey, choice.args) : choice.label)));
}

function actions(primaryKey, onPrimary, extra, danger = false) {
  return h('footer', { class: 'actions' },
    extra || h('span', { class: 'grow' }),
    h('button', { type: 'button', class: 'button', onClick: () => close() }, t('sheet.cancel')),
    h('button', { type: 'submit', class: `button ${danger ? 'danger' : 'primary'}`, 'data-primary': '', onClick: onPrimary }, t(primaryKey)));
}

function panel(title, body, options = {}) {
  const submit = (event) => {
    event.preventDefault();
    if (options.onSubmit) options.onSubmit();
  };
  return h('form', {
    key: `panel-${mode()}`, class: `panel panel-${mode()}`, role: 'dialog', 'aria-modal': 'true', 'aria-label': title,
    style: panelPlacement(options.width || 440), onSubmit: submit, novalidate: '',
  },
    h('header', null, h('h1', null, title),
      options.noClose ? null : h('button', {
        class: 'icon-button', type: 'button', title: t('sheet.close'), 'aria-label': t('sheet.close'),
        onClick: () => close(),
      }, icon('close'))),
    body);
}

// Centred over the tab content, or hung below the control that opened it.
function panelPlacement(width) {
  const frame = obj(sheet.frame);
  const content = obj(obj(sheet.layout).content);
  const anchor = obj(sheet.anchor);
  const frameWidth = num(frame.w, window.innerWidth);
  const w = Math.min(width, frameWidth - 32);
  if (num(anchor.w) > 0 || num(anchor.h) > 0) {
    const left = Math.max(16, Math.min(num(anchor.x), frameWidth - w - 16));
    return { width: `${w}px`, left: `${left}px`, top: `${Math.max(8, num(anchor.y) + num(anchor.h) + 6)}px` };
  }
  const centre = num(content.w) > 0 ? num(content.x) + num(content.w) / 2 : frameWidth / 2;
  const left = Math.max(16, Math.min(centre - w / 2, frameWidth - w - 16));
  return { width: `${w}px`, left: `${Math.round(left)}px` };
}

// ----- space ---------------------------------------------------------------------------

function submitSpace() {
  const request = { name: draft.name.trim(), color: draft.color, icon: draft.icon, proxy: draft.proxy };
  if (draft.editing) {
    send('space.update', { id: draft.id, ...request });
    close();
    return;
  }
  const gen = openingGen();
  query('space.create', request).then((id) => {
    if (typeof id === 'string' && id) send('space.activate', { id });
    close(true, gen);
  }).catch(() => close(true, gen));
}

function spaceView() {
  const state = currentState();
  const deletable = draft.editing && arr(obj(state).spaces).length > 1;
  return panel(t(draft.editing ? 'sheet.spaceEdit' : 'sheet.space'), [
    field('field.name', nameInput(draft.name, 'space.namePlaceholder', (v) => { draft.name = v; draw(); })),
    field('field.color', swatches(draft.color, (c) => { draft.color = c; })),
    field('field.icon', iconPicker(draft.icon, draft.name, draft.color)),
    field('field.route', routeSelect(draft.proxy, 'space', (v) => { draft.proxy = v; })),
    actions(draft.editing ? 'sheet.save' : 'sheet.create', null, deletable ? h('button', {
      type: 'button', class: 'button quiet danger-text',
      onClick: () => send('sheet.show', { mode: 'confirm', payload: { action: 'deleteSpace', spaceId: draft.id } }),
    }, t('space.delete')) : null),
  ], { onSubmit: submitSpace });
}

// ----- folder --------------------------------------------------------------------------

function submitFolder() {
  if (draft.editing) {
    send('folder.update', { id: draft.id, name: draft.name, color: draft.color, proxy: draft.proxy });
    close();
    return;
  }
  const gen = openingGen();
  query('folder.create', folderCreateRequest(draft, sheet)).then(() => close(true, gen)).catch(() => close(true, gen));
}

function kindChoice() {
  const option = (isolated, labelKey) => h('button', {
    key: labelKey, type: 'button', class: 'segment', role: 'radio', 'aria-checked': draft.isolated === isolated ? 'true' : 'false',
    onClick: () => { draft.isolated = isolated; draw(); },
  }, icon(isolated ? 'account' : 'folder'), h('span', null, t(labelKey)));
  return h('div', { class: 'segments', role: 'radiogroup', 'aria-label': t('field.kind') },
    option(false, 'folder.kindGroup'), option(true, 'folder.kindAccount'));
}

function folderTitle() {
  if (draft.editing) return t(draft.isolated ? 'sheet.accountEdit' : 'sheet.folderEdit');
  return t('sheet.folder');
}

function folderView() {
  const deleteKey = draft.isolated ? 'account.delete' : 'folder.delete';
  const action = draft.isolated ? 'deleteAccount' : 'deleteGroup';
  return panel(folderTitle(), [
    draft.editing ? null : field('field.kind', kindChoice(), draft.isolated ? t('folder.kindAccountHint') : t('folder.kindGroupHint')),
    field('field.name', nameInput(draft.name, draft.isolated ? 'account.namePlaceholder' : 'folder.namePlaceholder', (v) => { draft.name = v; })),
    field('field.color', swatches(draft.color, (c) => { draft.color = draft.color === c ? '' : c; })),
    field('field.route', routeSelect(draft.proxy, 'folder', (v) => { draft.proxy = v; })),
    actions(draft.editing ? 'sheet.save' : 'sheet.create', null, draft.editing ? h('button', {
      type: 'button', class: 'button quiet danger-text',
      onClick: () => send('sheet.show', { mode: 'confirm', payload: { action, folderId: draft.id } }),
    }, t(deleteKey)) : null),
  ], { onSubmit: submitFolder });
}

// ----- confirm -------------------------------------------------------------------------

function confirmView() {
  const plan = confirmPlan(currentState(), sheet);
  if (!plan) {
    return panel(t('confirm.goneTitle'), [h('p', { class: 'message' }, t('confirm.gone')),
      h('footer', { class: 'actions' }, h('span', { class: 'grow' }),
        h('button', { type: 'button', class: 'button primary', 'data-autofocus': '', onClick: () => close() }, t('sheet.close')))]);
  }
  const run = () => {
    const { cmd, ...args } = plan.command;
    send(cmd, args);
    close();
  };
  return panel(t(plan.titleKey, plan.args), [
    h('p', { class: 'message' }, t(plan.messageKey, plan.args)),
    h('footer', { class: 'actions' }, h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button', onClick: () => close() }, t('sheet.cancel')),
      h('button', { type: 'submit', class: 'button danger', 'data-autofocus': '' }, t(plan.buttonKey))),
  ], { onSubmit: run, width: 400 });
}

// ----- switch --------------------------------------------------------------------------

function switchTo(id) {
  send('space.activate', { id });
  close();
}

function onSwitchKey(event) {
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  const rows = [...root.querySelectorAll('.space-row')];
  const at = rows.indexOf(document.activeElement);
  const next = event.key === 'ArrowDown' ? Math.min(rows.length - 1, at + 1) : Math.max(0, at - 1);
  event.preventDefault();
  if (rows[next]) rows[next].focus();
}

function switchView() {
  const state = obj(currentState());
  const activeId = str(state.activeSpaceId);
  const rows = arr(state.spaces).filter((s) => s && typeof s.id === 'string').map((space) => h('li', {
    key: space.id, class: `space-item${space.id === activeId ? ' active' : ''}`, style: { '--space-color': space.color },
  },
    h('button', {
      type: 'button', class: 'space-row', 'data-id': space.id, 'aria-current': space.id === activeId ? 'true' : null,
      'data-autofocus': space.id === activeId ? '' : null, onClick: () => switchTo(space.id),
    },
      h('span', { class: 'glyph', 'aria-hidden': 'true' }, spaceGlyph(space)),
      h('span', { class: 'title' }, str(space.name)),
      h('span', { class: 'count' }, t('switch.tabs', { count: num(space.tabCount) }))),
    h('button', {
      type: 'button', class: 'icon-button edit', title: t('switch.edit', { name: str(space.name) }),
      'aria-label': t('switch.edit', { name: str(space.name) }),
      onClick: () => send('sheet.show', { mode: 'space', payload: { spaceId: space.id } }),
    }, icon('edit'))));
  return panel(t('sheet.spaces'), [
    h('ul', { class: 'space-list', onKeyDown: onSwitchKey }, rows),
    h('footer', { class: 'actions' },
      h('button', {
        type: 'button', class: 'button quiet', onClick: () => send('sheet.show', { mode: 'space', payload: {} }),
      }, icon('plus'), h('span', null, t('switch.newSpace'))),
      h('span', { class: 'grow' })),
  ], { width: 360 });
}

// ----- find ----------------------------------------------------------------------------

function findView() {
  const count = findCountText(findResult, draft.text, t);
  const step = (forward) => { if (draft.text) send('find.query', { text: draft.text, forward, next: true }); };
  return h('form', {
    key: 'findbar', class: 'findbar', role: 'search', 'aria-label': t('sheet.find'), novalidate: '',
    onSubmit: (event) => event.preventDefault(),
  },
    icon('search', 'find-glyph'),
    h('input', {
      class: 'find-input', type: 'text', value: draft.text, placeholder: t('find.placeholder'), 'aria-label': t('find.placeholder'),
      spellcheck: 'false', autocomplete: 'off', 'data-autofocus': '',
      onInput: (event) => {
        draft.text = event.target.value;
        findResult = null;
        send('find.query', { text: draft.text, forward: true, next: false });
        draw();
      },
      onKeyDown: (event) => {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        step(!event.shiftKey);
      },
    }),
    h('span', { class: `find-count${findResult && num(findResult.count) === 0 && draft.text ? ' none' : ''}`, role: 'status' }, count),
    h('button', {
      type: 'button', class: 'icon-button', title: t('find.previous'), 'aria-label': t('find.previous'),
      disabled: !findResult || num(findResult.count) === 0, onClick: () => step(false),
    }, icon('chevron-up')),
    h('button', {
      type: 'button', class: 'icon-button', title: t('find.next'), 'aria-label': t('find.next'),
      disabled: !findResult || num(findResult.count) === 0, onClick: () => step(true),
    }, icon('chevron-down')),
    h('button', {
      type: 'button', class: 'icon-button', title: t('find.close'), 'aria-label': t('find.close'), onClick: () => close(),
    }, icon('close')));
}

// ----- welcome -------------------------------------------------------------------------

function finishWelcome(withChoices) {
  const state = obj(currentState());
  const first = arr(state.spaces)[0] || {};
  const choices = withChoices ? {
    appearance: draft.appearance,
    spaces: [{ name: draft.spaceName.trim(), icon: str(first.icon), color: str(first.color) }],
  } : {};
  if (withChoices && draft.account) choices.account = { name: draft.accountName.trim() };
  send('onboarding.finish', { choices });
}

function appearanceChoice() {
  const option = (value, labelKey) => h('button', {
    key: value, type: 'button', class: 'segment', role: 'radio', 'aria-checked': draft.appearance === value ? 'true' : 'false',
    onClick: () => { draft.appearance = value; draw(); },
  }, t(labelKey));
  return h('div', { class: 'segments', role: 'radiogroup', 'aria-label': t('welcome.appearance') },
    option('system', 'appearance.system'), option('light', 'appearance.light'), option('dark', 'appearance.dark'));
}

function welcomeView() {
  return panel(t('welcome.title'), [
    h('p', { class: 'lead' }, t('welcome.text')),
    field('welcome.spaceName', nameInput(draft.spaceName, 'space.namePlaceholder', (v) => { draft.spaceName = v; })),
    field('welcome.appearance', appearanceChoice()),
    h('label', { class: 'check' },
      h('input', {
        type: 'checkbox', checked: draft.account,
        onChange: (event) => { draft.account = event.target.checked; draw(); },
      }),
      h('span', null, t('welcome.addAccount'))),
    draft.account ? field('welcome.accountName', h('input', {
      class: 'text-input', type: 'text', value: draft.accountName, maxlength: '80', autocomplete: 'off',
      placeholder: t('account.namePlaceholder'), onInput: (event) => { draft.accountName = event.target.value; },
    })) : null,
    h('footer', { class: 'actions' }, h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button', onClick: () => finishWelcome(false) }, t('welcome.skip')),
      h('button', { type: 'submit', class: 'button primary' }, t('welcome.start'))),
  ], { onSubmit: () => finishWelcome(true), noClose: true, width: 480 });
}

// ----- settings ------------------------------------------------------------------------

// The proxies section opens on its own when it is asked for by name; the
// other sections share the settings sheet.
function settingsSheetView() {
  const proxies = proxiesView();
  if (proxies) return proxies;
  return settingsView({ draft, draw, panel, field });
}

// ----- the sheet -----------------------------------------------------------------------

// The proxies section of the settings sheet and the route picker.
function proxiesView() {
  return proxySheetView(mode(), { state: currentState(), payload: sheet, t, draw, panel, close });
}

// ----- library ----------------------------------------------------------------------

function librarySheetView() {
  return libraryView({ draft, draw, panel, close });
}

// ----- links from other applications ------------------------------------------------

function rememberBox(labelKey, args) {
  return h('label', { class: 'check' },
    h('input', { type: 'checkbox', class: 'remember', checked: !!draft.remember,
      onChange: (event) => { draft.remember = event.target.checked; draw(); } }),
    h('span', null, t(labelKey, args)));
}

function openWithView() {
  const host = str(sheet.host);
  const url = str(sheet.url);
  const choices = openWithChoices(currentState());
  return panel(t('openwith.title'), [
    h('p', { class: 'message' }, t('openwith.text', { host: host || url })),
    h('ul', { class: 'space-list openwith-list' }, choices.map((choice) => h('li', {
      key: choice.id, class: 'space-item', style: { '--space-color': choice.color },
    }, h('button', {
      type: 'button', class: 'space-row openwith-choice', 'data-id': choice.id, 'data-autofocus': choice.active ? '' : null,
      onClick: () => send('external.open', { url, target: choice.id, remember: !!(draft.remember && host) }),
    }, icon(choice.kind === 'account' ? 'account' : 'folder'),
    h('span', { class: 'title' }, choice.kind === 'account' ? t('openwith.account', { name: choice.label, space: choice.space }) : choice.label))))),
    host ? rememberBox('openwith.remember', { host }) : null,
  ], { width: 400 });
}

function openAppView() {
  const args = { app: str(sheet.app) || str(sheet.scheme), scheme: str(sheet.scheme), host: str(sheet.host) };
  const launch = () => send('external.launch', { url: str(sheet.url), origin: str(sheet.origin), remember: !!draft.remember });
  return panel(t('openapp.title', args), [
    h('p', { class: 'message' }, t(args.host ? 'openapp.text' : 'openapp.textNoHost', args)),
    h('p', { class: 'openapp-url', title: str(sheet.url) }, str(sheet.url)),
    str(sheet.origin) ? rememberBox('openapp.remember', args) : null,
    h('footer', { class: 'actions' }, h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button', 'data-autofocus': '', onClick: () => close() }, t('sheet.cancel')),
      h('button', { type: 'submit', class: 'button primary openapp-launch' }, t('openapp.open', args))),
  ], { onSubmit: launch, width: 420 });
}

// ----- extension installs --------------------------------------------------------

function installExtension(command) {
  const gen = num(sheet.gen);
  const { cmd, ...args } = command;
  draft.outcome = 'busy';
  draw();
  focusFirst();
  const finish = (result) => {
    // The sheet may have been closed or replaced meanwhile.
    if (!sheet || mode() !== 'extension' || num(sheet.gen) !== gen) return;
    draft.outcome = obj(result);
    draw();
    focusFirst();
  };
  query(cmd, args).then(finish, () => finish({ ok: false }));
}

function extensionView() {
  const plan = extensionSheetPlan(sheet, draft.outcome, t);
  const subject = plan.subject ? h('p', { class: 'ext-install-subject', title: plan.subject }, icon('puzzle'), h('span', null, plan.subject)) : null;
  const outcome = plan.phase === 'done' ? (plan.ok ? ' succeeded' : ' failed') : '';
  const status = h('p', { class: `message ext-install-status${outcome}`, role: 'status' }, plan.text);
  let footer;
  if (plan.phase === 'offer') {
    footer = h('footer', { class: 'actions' }, h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button', onClick: () => close() }, t('sheet.cancel')),
      h('button', { type: 'submit', class: 'button primary ext-install', 'data-autofocus': '' }, t('extensionSheet.install')));
  } else if (plan.phase === 'done') {
    footer = h('footer', { class: 'actions' }, h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button primary ext-install-close', 'data-autofocus': '', onClick: () => close() }, t('sheet.close')));
  }
  return panel(plan.title, [subject, status, footer || null],
    { onSubmit: () => { if (plan.command) installExtension(plan.command); }, width: 420 });
}

const kViews = {
  space: spaceView, folder: folderView, confirm: confirmView, switch: switchView, find: findView, welcome: welcomeView,
  proxy: proxiesView, settings: settingsSheetView, library: librarySheetView, openwith: openWithView, openapp: openAppView,
  extension: extensionView,
};

// Frosts the picture `piece` into `canvas` once, when it has loaded. A
// picture the canvas may not read back is shown as it came, blurred by CSS.
function frostPiece(canvas, piece) {
  if (!canvas || canvas.dataset.src === piece.src) return;
  canvas.dataset.src = piece.src;
  const image = new Image();
  image.onload = () => {
    if (canvas.dataset.src !== piece.src) return;
    try {
      drawFrosted(canvas, image, num(piece.w), num(piece.h), window.devicePixelRatio || 1);
    } catch (_) {
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      canvas.getContext('2d').drawImage(image, 0, 0);
      canvas.classList.add('unfrosted');
    }
  };
  image.src = piece.src;
}

// The pictures of the window behind the sheet, frosted; the overlay itself
// is transparent, so without them the window shows through dimmed.
function backdropView() {
  return h('div', { key: 'backdrop', class: 'backdrop', 'aria-hidden': 'true' },
    // Each picture is blurred inside its own rectangle, so one view's
    // colours never bleed over its neighbour's.
    pieces.filter((p) => str(p.src).startsWith('tarvok://ui/backdrop/')).map((piece) => h('div', {
      key: piece.src, class: 'piece',
      style: {
        left: `${num(piece.x)}px`, top: `${num(piece.y)}px`, width: `${num(piece.w)}px`, height: `${num(piece.h)}px`,
        'z-index': String(num(piece.z)),
      },
    }, h('canvas', { ref: (canvas) => frostPiece(canvas, piece) }))));
}

function sheetView() {
  if (!sheet) return [];
  const view = kViews[mode()];
  if (!view) return [];
  if (mode() === 'find') return [view()];
  return [
    backdropView(),
    h('div', { key: 'scrim', class: 'scrim', onClick: () => { if (mode() !== 'welcome') close(); } }),
    view(),
  ];
}

// ----- suggestions --------------------------------------------------------------

function engineLabel(state) {
  const settings = obj(obj(state).settings);
  const id = str(settings.searchEngine);
  const row = (obj(state).searchEngines || []).find((e) => e && e.id === id);
  return row ? engineName(row.id, str(row.name)) : t('search.title');
}

function choose(item, alt) {
  if (!item) return;
  if (item.kind === 'tab') send('tab.activate', { id: item.id, focus: true });
  else send('omnibox.open', { input: item.input, inPlace: !!alt });
  send('suggest.close');
}

function currentItems() {
  return suggest ? buildSuggestions(currentState(), suggest.text, suggest.history) : [];
}

// Asks the browser for the history rows of the typed text; the list is
// drawn at once from tabs and bookmarks and again when they arrive.
async function loadHistory() {
  const request = historyQuery(currentState(), suggest && suggest.text);
  const seq = ++historySeq;
  if (!request) return;
  let entries = [];
  try {
    entries = await query('history.search', request);
  } catch (_) {
    return;
  }
  if (seq !== historySeq || !suggest) return;
  suggest.history = Array.isArray(entries) ? entries : [];
  suggest.selected = Math.min(suggest.selected, Math.max(0, currentItems().length - 1));
  draw();
}

function setText(text) {
  if (text === suggest.text) return;
  suggest.text = text;
  suggest.selected = 0;
  loadHistory();
}

// Typing and keys that reach the page while the list is still being opened
// (the browser sends them as they come, before "open"): the newest text and
// the last key wait for the opening.
let early = { text: null, key: null };

function openSuggest(payload) {
  const gen = num(payload.gen);
  suggest = { gen, text: str(payload.text), layout: obj(payload.layout), selected: 0, history: [] };
  const waiting = early;
  early = { text: null, key: null };
  if (waiting.text !== null) suggest.text = waiting.text;
  flushState();
  draw();
  loadHistory();
  afterFrame(() => send('suggest.ready', { gen }));
  if (waiting.key) onOmniKey(waiting.key);
}

onEvent('omniQuery', (payload) => {
  if (!suggest) {
    early.text = str(payload.text);
    return;
  }
  setText(str(payload.text));
  draw();
});

onEvent('omniKey', (payload) => {
  if (!suggest) {
    early.key = payload;
    return;
  }
  onOmniKey(payload);
});

function onOmniKey(payload) {
  const key = str(payload.key);
  setText(str(payload.text, suggest.text));
  const items = currentItems();
  if (key === 'ArrowDown' || key === 'ArrowUp' || key === 'PageDown' || key === 'PageUp' || key === 'Tab') {
    suggest.selected = moveSelection(suggest.selected, items.length, key === 'ArrowUp' || key === 'PageUp' ? -1 : 1);
    draw();
  } else if (key === 'Enter') {
    choose(items[suggest.selected] || items[0], payload.alt === true);
  } else if (key === 'Escape') {
    send('suggest.close');
  }
}

function suggestionView(item, index, engine) {
  const selected = index === suggest.selected;
  let label;
  let hint = '';
  let glyph = 'search';
  if (item.kind === 'search') {
    label = item.input;
    hint = t('suggest.searchWith', { engine });
  } else if (item.kind === 'url') {
    label = item.input;
    hint = t('suggest.goTo');
    glyph = 'globe';
  } else {
    label = item.title;
    hint = item.kind === 'tab' ? t('suggest.switchToTab') : item.host;
    glyph = { tab: 'forward', bookmark: 'star', history: 'history' }[item.kind] || 'globe';
  }
  return h('li', {
    key: `${item.kind}:${item.id || item.input}`,
    class: 'suggestion',
    role: 'option',
    'aria-selected': selected ? 'true' : 'false',
    onPointerDown: (event) => {
      event.preventDefault();
      choose(item, event.altKey);
    },
  }, icon(glyph), h('span', { class: 'text' }, label), h('span', { class: 'hint' }, `— ${hint}`));
}

function suggestView() {
  if (!suggest) return [];
  const state = currentState();
  const items = currentItems();
  const omnibox = obj(suggest.layout.omnibox);
  const frameLeft = 24;
  const style = {
    left: `${num(omnibox.x, frameLeft)}px`,
    top: `${Math.max(0, num(omnibox.y, -36) + num(omnibox.h, 32))}px`,
    width: `${num(omnibox.w, 480)}px`,
  };
  const engine = engineLabel(state);
  // The overlay reaches down to the window's bottom; a press beside the
  // list closes it, as a press anywhere outside a menu does.
  return [h('div', {
    key: 'outside', class: 'suggest-outside',
    onPointerDown: (event) => {
      event.preventDefault();
      send('suggest.close');
    },
  }), h('div', { key: 'list', class: 'suggest', style },
    h('ul', { role: 'listbox', 'aria-label': t('suggest.label') }, items.map((item, i) => suggestionView(item, i, engine))))];
}

// The browser makes the overlay as tall as the list and its shadow, so
// that rows a longer list drew before leave nothing behind when it shrinks.
const kSuggestShadowRoom = 24;
let reportedSuggestHeight = '';

function reportSuggestHeight() {
  const list = suggest && root.querySelector('.suggest');
  if (!list) return;
  const height = Math.ceil(list.getBoundingClientRect().bottom) + kSuggestShadowRoom;
  const key = `${suggest.gen}:${height}`;
  if (key === reportedSuggestHeight) return;
  reportedSuggestHeight = key;
  send('suggest.size', { gen: suggest.gen, height });
}

function draw() {
  render(root, kSuggest ? suggestView() : sheetView());
  if (kSuggest) reportSuggestHeight();
}

startPage(draw);
