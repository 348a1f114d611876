// The overlay page: "sheet.html" draws sheets, "sheet.html#suggest" the
// omnibox suggestions. Both answer the browser's opening handshake: the
// browser pushes the state, sends "open" with a generation number, and shows
// the overlay when the page acknowledges that generation.

import { afterFrame, currentState, flushState, onEvent, send } from './shared/bridge.js';
import { engineName, t } from './shared/l10n.js';
import { startPage } from './shared/page.js';
import { buildSuggestions, moveSelection } from './shared/suggest_model.js';
import { icon } from './shared/ui_kit.js';
import { proxySheetView, resetProxySheet } from './sheet_proxies.js';
import { num, obj, str } from './shared/values.js';
import { h, render } from './shared/vdom.js';

const kSuggest = location.hash === '#suggest';
const root = document.getElementById('sheet');
if (kSuggest) document.documentElement.dataset.surface = 'suggest';

let sheet = null; // the payload of the open sheet
let suggest = null; // { gen, text, layout, selected }

// ----- sheets -----------------------------------------------------------------

function sheetTitle(mode) {
  const key = `sheet.${mode}`;
  const text = t(key);
  return text === key ? mode : text;
}

function panel(title, body, options = {}) {
  return h('section', {
    key: `panel-${str(sheet.mode)}`, class: `panel${options.wide ? ' wide' : ''}`, role: 'dialog', 'aria-modal': 'true',
    'aria-label': title,
  },
    h('header', null,
      h('h1', null, title),
      h('button', {
        class: 'icon-button', type: 'button', id: 'sheet-close', title: t('sheet.close'), 'aria-label': t('sheet.close'),
        onClick: () => send('sheet.close'),
      }, icon('close'))),
    body);
}

function sheetView() {
  if (!sheet) return [];
  const mode = str(sheet.mode);
  const scrim = h('div', { key: 'scrim', class: 'scrim', onClick: () => send('sheet.close') });
  const proxies = proxySheetView(mode, {
    state: currentState(), payload: sheet, t, draw, panel, close: () => send('sheet.close'),
  });
  if (proxies) return [scrim, proxies];
  return [scrim, panel(sheetTitle(mode), h('p', null, t('sheet.unavailable')))];
}

onEvent('open', (payload) => {
  if (kSuggest) return openSuggest(payload);
  sheet = payload;
  resetProxySheet();
  flushState();
  draw();
  const gen = num(payload.gen);
  const close = document.getElementById('sheet-close');
  if (close) close.focus();
  send('sheet.ready', { gen });
  afterFrame(() => send('sheet.painted', { gen }));
  return undefined;
});

onEvent('closed', () => {
  sheet = null;
  suggest = null;
  draw();
});

document.addEventListener('keydown', (event) => {
  if (!kSuggest && sheet && event.key === 'Escape') {
    event.preventDefault();
    send('sheet.close');
  }
  // Keep the focus inside the panel.
  if (!kSuggest && sheet && event.key === 'Tab') {
    const focusable = [...document.querySelectorAll('.panel button, .panel input, .panel select, .panel textarea')]
      .filter((el) => !el.disabled && el.getClientRects().length);
    if (!focusable.length) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (!focusable.includes(document.activeElement)) {
      event.preventDefault();
      first.focus();
    } else if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }
});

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

function openSuggest(payload) {
  const gen = num(payload.gen);
  suggest = { gen, text: str(payload.text), layout: obj(payload.layout), selected: 0 };
  flushState();
  draw();
  afterFrame(() => send('suggest.ready', { gen }));
}

onEvent('omniQuery', (payload) => {
  if (!suggest) return;
  suggest.text = str(payload.text);
  suggest.selected = 0;
  draw();
});

onEvent('omniKey', (payload) => {
  if (!suggest) return;
  const key = str(payload.key);
  suggest.text = str(payload.text, suggest.text);
  const items = buildSuggestions(currentState(), suggest.text);
  if (key === 'ArrowDown' || key === 'ArrowUp' || key === 'PageDown' || key === 'PageUp' || key === 'Tab') {
    suggest.selected = moveSelection(suggest.selected, items.length, key === 'ArrowUp' || key === 'PageUp' ? -1 : 1);
    draw();
  } else if (key === 'Enter') {
    choose(items[suggest.selected] || items[0], payload.alt === true);
  } else if (key === 'Escape') {
    send('suggest.close');
  }
});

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
    glyph = item.kind === 'tab' ? 'forward' : 'star';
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
  const items = buildSuggestions(state, suggest.text);
  const omnibox = obj(suggest.layout.omnibox);
  const frameLeft = 24;
  const style = {
    left: `${num(omnibox.x, frameLeft)}px`,
    top: `${Math.max(0, num(omnibox.y, -36) + num(omnibox.h, 32))}px`,
    width: `${num(omnibox.w, 480)}px`,
  };
  const engine = engineLabel(state);
  return [h('div', { key: 'list', class: 'suggest', style },
    h('ul', { role: 'listbox', 'aria-label': t('suggest.label') }, items.map((item, i) => suggestionView(item, i, engine))))];
}

function draw() {
  render(root, kSuggest ? suggestView() : sheetView());
}

startPage(draw);
