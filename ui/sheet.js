// The overlay page: "sheet.html" draws sheets, "sheet.html#suggest" the
// omnibox suggestions. Both answer the browser's opening handshake: the
// browser pushes the state, sends "open" with a generation number, and shows
// the overlay when the page acknowledges that generation.

import { afterFrame, currentState, flushState, onEvent, query, send } from './shared/bridge.js';
import { engineName, t } from './shared/l10n.js';
import { startPage } from './shared/page.js';
import { buildSuggestions, historyQuery, moveSelection } from './shared/suggest_model.js';
import { icon } from './shared/ui_kit.js';
import { num, obj, str } from './shared/values.js';
import { h, render } from './shared/vdom.js';

const kSuggest = location.hash === '#suggest';
const root = document.getElementById('sheet');
if (kSuggest) document.documentElement.dataset.surface = 'suggest';

let sheet = null; // the payload of the open sheet
let suggest = null; // { gen, text, layout, selected, history }
// Answers to history queries come back out of order; only the newest counts.
let historySeq = 0;

// ----- sheets -----------------------------------------------------------------

function sheetTitle(mode) {
  const key = `sheet.${mode}`;
  const text = t(key);
  return text === key ? mode : text;
}

function sheetView() {
  if (!sheet) return [];
  const title = sheetTitle(str(sheet.mode));
  return [
    h('div', { key: 'scrim', class: 'scrim', onClick: () => send('sheet.close') }),
    h('section', {
      key: 'panel', class: 'panel', role: 'dialog', 'aria-modal': 'true', 'aria-label': title,
    },
      h('header', null,
        h('h1', null, title),
        h('button', {
          class: 'icon-button', type: 'button', id: 'sheet-close', 'data-tip': t('sheet.close'), 'aria-label': t('sheet.close'),
          onClick: () => send('sheet.close'),
        }, icon('close'))),
      h('p', null, t('sheet.unavailable'))),
  ];
}

onEvent('open', (payload) => {
  if (kSuggest) return openSuggest(payload);
  sheet = payload;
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
  early = { text: null, key: null };
  draw();
});

document.addEventListener('keydown', (event) => {
  if (!kSuggest && sheet && event.key === 'Escape') {
    event.preventDefault();
    send('sheet.close');
  }
  // The panel has one control; keep the focus inside it.
  if (!kSuggest && sheet && event.key === 'Tab') {
    event.preventDefault();
    const close = document.getElementById('sheet-close');
    if (close) close.focus();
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

function draw() {
  render(root, kSuggest ? suggestView() : sheetView());
}

startPage(draw);
