// The toolbar: navigation, the omnibox with its badges, downloads and the
// main menu. It draws the state document and sends commands; the omnibox
// keeps only what the user is typing.

import { currentState, onEvent, query, send } from './shared/bridge.js';
import { language, t } from './shared/l10n.js';
import { forwardedKey, omniboxKeyRequest, splitAddress } from './shared/omnibox.js';
import { startPage } from './shared/page.js';
import { pageRect, watchRegions } from './shared/regions.js';
import { buildToolbar } from './shared/toolbar_model.js';
import { h, render } from './shared/vdom.js';
import { icon, routeBadgeView } from './shared/ui_kit.js';
import { obj, str } from './shared/values.js';

const root = document.getElementById('toolbar');
const omnibox = {
  input: null,
  focused: false,
  editing: false, // the user changed the text since focusing
  suggestionsOpen: false,
  notice: '',
  noticeTimer: 0,
};
let downloadsStarted = false;
// The last exit-address check: for which network context, and its answer
// (null while it runs). A check of another context clears the shown answer.
let exitCheck = null;
let scheduleRegions = () => {};
let lastRectText = '';

function command(cmd, args) {
  return () => send(cmd, args);
}

// Native menus open below the control that asked for them: the main menu
// with its right edge on the button's, the others from its left edge.
function menuBelow(el, cmd, args, edge) {
  const r = el.getBoundingClientRect();
  send(cmd, Object.assign({}, args, { x: Math.round(edge === 'right' ? r.right : r.left), y: Math.round(r.bottom) }));
}

function requestSuggestions(text) {
  if (text) {
    omnibox.suggestionsOpen = true;
    send('omnibox.suggest', { text });
  } else if (omnibox.suggestionsOpen) {
    omnibox.suggestionsOpen = false;
    send('suggest.close');
  }
}

const kFreshEditMs = 1000;

// A pointer click on a toolbar button that opens nothing (the buttons
// marked data-focus-back) leaves the keyboard where it was: the browser gives
// it back. Keyboard presses of a button (detail 0) keep the focus on it.
document.addEventListener('click', (event) => {
  if (!event.isTrusted || event.detail === 0) return;
  const target = event.target instanceof Element ? event.target : null;
  if (!target || !target.closest('button[data-focus-back]')) return;
  send('ui.focusBack');
});

// The field's focus event comes only once the page itself has the focus,
// which can be after keys typed into the field have arrived.
function fieldHasFocus() {
  return omnibox.focused || (!!omnibox.input && document.activeElement === omnibox.input);
}

function restoreAddress() {
  const vm = buildToolbar(currentState());
  const wasEditing = omnibox.editing;
  omnibox.editing = false;
  if (omnibox.input) omnibox.input.value = omnibox.focused ? vm.url : vm.resting;
  // The page's security state comes back with its address.
  if (wasEditing) draw();
}

function onInputKeyDown(event) {
  const key = forwardedKey(event, omnibox.suggestionsOpen);
  if (!key) return;
  const text = omnibox.input.value;
  if (key === 'Escape' && !omnibox.suggestionsOpen) {
    event.preventDefault();
    if (omnibox.editing) {
      restoreAddress();
      omnibox.input.select();
    } else {
      send('ui.focusContent');
    }
    return;
  }
  event.preventDefault();
  send('omnibox.key', omniboxKeyRequest(key, text, event.altKey));
  if (key === 'Escape') {
    // The list closes and the field shows the page's address again, ready
    // to be typed over.
    omnibox.suggestionsOpen = false;
    restoreAddress();
    omnibox.input.select();
  } else if (key === 'Enter') {
    omnibox.editing = false;
    omnibox.suggestionsOpen = false;
    // What opens takes the focus; the field goes back to the address.
    if (text.trim()) omnibox.input.blur();
  }
}

function onInput() {
  const first = !omnibox.editing;
  if (first) omnibox.editStartedAt = performance.now();
  omnibox.editing = true;
  requestSuggestions(omnibox.input.value);
  // The page's security state makes way for what is being typed.
  if (first) draw();
}

function onFocus() {
  omnibox.focused = true;
  const vm = buildToolbar(currentState());
  if (!omnibox.editing) omnibox.input.value = vm.url;
  // Select everything after the click has placed the caret, unless typing
  // has begun meanwhile: the next key would replace what was typed. Nor once
  // the field has lost the focus (the page took the keyboard before the
  // frame): select() would focus it again and leave it there.
  requestAnimationFrame(() => omnibox.input && omnibox.focused && !omnibox.editing && omnibox.input.select());
  draw();
}

function onBlur() {
  omnibox.focused = false;
  if (!omnibox.suggestionsOpen) restoreAddress();
  draw();
}

function showNotice(text) {
  omnibox.notice = text;
  clearTimeout(omnibox.noticeTimer);
  omnibox.noticeTimer = setTimeout(() => {
    omnibox.notice = '';
    draw();
  }, 1400);
  draw();
}

function securityView(vm) {
  const labels = {
    secure: 'omnibox.secure',
    pending: 'omnibox.checking',
    insecure: 'omnibox.insecure',
    internal: 'omnibox.internal',
    search: 'omnibox.search',
  };
  const icons = { secure: 'lock', pending: 'globe', insecure: 'warning', internal: 'info', search: 'search' };
  // While the user types another address the page's state says nothing
  // about what the field holds.
  const security = omnibox.editing ? 'search' : vm.security;
  const label = t(labels[security]);
  return h('span', { class: `security ${security}`, 'data-tip': label, role: 'img', 'aria-label': label },
    icon(icons[security]),
    security === 'insecure' ? h('span', null, t('omnibox.notSecureShort')) : null);
}

function restingView(vm) {
  if (omnibox.notice && !omnibox.focused) return h('div', { class: 'resting-text notice', 'aria-live': 'polite' }, omnibox.notice);
  if (omnibox.focused || omnibox.editing || !vm.resting) return null;
  const parts = splitAddress(vm.resting.includes('://') ? vm.resting : `x://${vm.resting}`);
  const prefix = vm.resting.includes('://') ? parts.prefix : '';
  return h('div', { class: 'resting-text', 'aria-hidden': 'true' },
    prefix ? h('span', null, prefix) : null,
    h('span', { class: 'host' }, parts.host),
    parts.suffix ? h('span', null, parts.suffix) : null);
}

// A newer release: its version on the toolbar, its notes in the tooltip; a
// click opens the release page, or restarts into a staged package.
function updateHintView(vm) {
  const hint = vm.updateHint;
  if (!hint) return null;
  const label = hint.ready ? t('toolbar.updateRestart', { version: hint.version })
    : t('toolbar.updateAvailable', { version: hint.version });
  return h('button', {
    key: 'update', id: 'update-hint', class: 'update-hint', type: 'button',
    'data-tip': [label, ...hint.notes].join('\n'), 'aria-label': label, 'data-region': 'no-drag',
    onClick: command(hint.command),
  }, icon('download'), h('span', { class: 'update-text' }, label));
}

function downloadsView(vm) {
  const d = vm.downloads;
  const label = d.running ? t('toolbar.downloadsRunning', { count: d.running }) : t('toolbar.downloads');
  const circumference = 2 * Math.PI * 10;
  const ring = d.running
    ? h('svg', { class: `ring${d.fraction < 0 ? ' unknown' : ''}`, viewBox: '0 0 24 24', 'aria-hidden': 'true' },
      h('circle', { class: 'track', cx: 12, cy: 12, r: 10 }),
      h('circle', {
        class: 'value', cx: 12, cy: 12, r: 10,
        'stroke-dasharray': circumference.toFixed(2),
        'stroke-dashoffset': (circumference * (1 - (d.fraction < 0 ? 0.25 : d.fraction))).toFixed(2),
      }))
    : null;
  return h('button', {
    key: 'downloads',
    id: 'downloads',
    class: `icon-button downloads${downloadsStarted ? ' started' : ''}`,
    type: 'button',
    'data-tip': label,
    'aria-label': label,
    'data-region': 'no-drag',
    onClick: command('command', { name: 'downloads' }),
    onAnimationEnd: () => {
      downloadsStarted = false;
      draw();
    },
  }, icon('download'), ring);
}

// Forced dark mode of the page: "on" (darkened), "site-off" (this site is an
// exception), "native" (the page is dark by itself); "na" shows nothing.
// The route picker hangs under the badge and changes the route of the
// active tab's folder or space.
function openRoutePicker(target, badge) {
  if (!target) return;
  send('sheet.show', { mode: 'proxy', payload: { ...target, anchor: { surface: 'toolbar', ...pageRect(badge) } } });
}

function webDarkButton(vm) {
  if (!['on', 'site-off', 'native'].includes(vm.webDark)) return null;
  const label = t(`toolbar.webDark.${vm.webDark === 'site-off' ? 'siteOff' : vm.webDark}`);
  return h('button', {
    key: 'webdark', class: 'icon-button webdark', type: 'button', 'data-focus-back': '', 'data-tip': label, 'aria-label': label,
    'aria-pressed': vm.webDark === 'on' ? 'true' : 'false', disabled: vm.webDark === 'native',
    onClick: command('webdark.toggleSite'),
  }, icon('moon'));
}

function extensionButton(extension) {
  return h('button', {
    key: `ext:${extension.id}`, class: 'icon-button extension', type: 'button', 'data-tip': extension.name, 'data-id': extension.id,
    'aria-label': extension.name, 'data-region': 'no-drag',
    onClick: (event) => {
      if (extension.popup) send('ext.popup', Object.assign({ id: extension.id }, pageRect(event.currentTarget)));
      else send('ext.click', { id: extension.id });
    },
    onContextMenu: (event) => {
      event.preventDefault();
      send('ui.menu', { surface: 'toolbar', kind: 'extension', id: extension.id, x: Math.round(event.clientX), y: Math.round(event.clientY) });
    },
  }, extension.icon
    ? h('img', { class: 'favicon', src: extension.icon, alt: '' })
    : h('span', { class: 'monogram extension-letter', 'aria-hidden': 'true' }, Array.from(extension.name || '?')[0]),
  extension.badge ? h('span', {
    class: 'ext-badge', 'aria-hidden': 'true', style: { background: extension.badgeColor },
  }, extension.badge) : null);
}

// The extensions that are not pinned, behind one button whose menu lists
// them and leads to their settings.
function extensionsMenuButton(vm) {
  if (!vm.overflowExtensions.length) return null;
  const label = t('toolbar.extensions');
  return h('button', {
    key: 'ext-menu', class: 'icon-button ext-menu', type: 'button', 'data-tip': label, 'aria-label': label,
    'aria-haspopup': 'menu', 'data-region': 'no-drag',
    onClick: (event) => {
      const r = event.currentTarget.getBoundingClientRect();
      send('ui.menu', { surface: 'toolbar', kind: 'extensions', id: '', x: Math.round(r.right), y: Math.round(r.bottom) });
    },
  }, icon('puzzle'));
}

function view(vm) {
  const sidebarLabel = vm.sidebarVisible ? t('toolbar.hideSidebar') : t('toolbar.showSidebar');
  const reloadLabel = vm.loading ? t('toolbar.stop') : t('toolbar.reload');
  const starLabel = vm.bookmarked ? t('toolbar.removeBookmark') : t('toolbar.addBookmark');
  const zoomLabel = t('toolbar.zoomReset', { percent: vm.zoom });
  return [
    h('div', { key: 'start', class: 'group' },
      h('button', {
        class: 'icon-button', type: 'button', 'data-focus-back': '', 'data-tip': sidebarLabel, 'aria-label': sidebarLabel,
        'aria-pressed': vm.sidebarVisible ? 'true' : 'false', 'data-region': 'no-drag',
        onClick: command('ui.sidebarVisible', { value: !vm.sidebarVisible }),
      }, icon('sidebar')),
      vm.sidebarVisible ? null : h('button', {
        key: 'peek', class: 'icon-button', type: 'button', 'data-tip': t('toolbar.peek'), 'aria-label': t('toolbar.peek'),
        'data-region': 'no-drag', onClick: command('ui.peek', { toggle: true }),
      }, icon('peek')),
      h('span', { class: 'spacer' }),
      h('button', {
        class: 'icon-button', type: 'button', 'data-focus-back': '', 'data-tip': t('toolbar.back'), 'aria-label': t('toolbar.back'),
        disabled: !vm.canBack, 'data-region': 'no-drag', onClick: command('nav.back'),
      }, icon('back')),
      h('button', {
        class: 'icon-button', type: 'button', 'data-focus-back': '', 'data-tip': t('toolbar.forward'), 'aria-label': t('toolbar.forward'),
        disabled: !vm.canForward, 'data-region': 'no-drag', onClick: command('nav.forward'),
      }, icon('forward')),
      h('button', {
        class: 'icon-button', type: 'button', 'data-focus-back': '', 'data-tip': reloadLabel, 'aria-label': reloadLabel,
        disabled: !vm.hasTab, 'data-region': 'no-drag',
        onClick: command(vm.loading ? 'nav.stop' : 'nav.reload'),
      }, icon(vm.loading ? 'stop' : 'reload'))),
    h('div', {
      key: 'omnibox', id: 'omnibox', class: `omnibox${omnibox.focused ? ' focused' : ''}`, 'data-region': 'no-drag',
    },
      securityView(vm),
      h('div', { class: `address${!omnibox.focused && !omnibox.editing && (vm.resting || omnibox.notice) ? ' resting' : ''}` },
        h('input', {
          key: 'input',
          type: 'text',
          spellcheck: 'false',
          autocomplete: 'off',
          'aria-label': t('omnibox.label'),
          placeholder: t('omnibox.placeholder'),
          ref: (el) => {
            if (omnibox.input !== el) {
              omnibox.input = el;
              el.value = vm.resting;
            }
          },
          onKeyDown: onInputKeyDown,
          onInput,
          onFocus,
          onBlur,
        }),
        restingView(vm)),
      vm.zoom !== 100 ? h('button', {
        key: 'zoom', class: 'badge zoom', type: 'button', 'data-focus-back': '', 'data-tip': zoomLabel, 'aria-label': zoomLabel,
        onClick: command('page.zoom', { delta: 0 }),
      }, `${vm.zoom}%`) : null,
      vm.login && vm.login.account ? h('button', {
        key: 'login', class: 'badge login', type: 'button',
        'data-tip': t('toolbar.account', { name: vm.login.name }), 'aria-label': t('toolbar.account', { name: vm.login.name }),
        'aria-haspopup': 'menu', 'data-region': 'no-drag',
        onClick: (event) => menuBelow(event.currentTarget, 'ui.menu', { surface: 'toolbar', kind: 'login', id: vm.tabId }, 'left'),
      }, h('span', { class: 'dot', style: { background: vm.login.color || 'var(--accent)' } }),
        h('span', { class: 'badge-text' }, vm.login.name)) : null,
      vm.installableExtension ? h('button', {
        key: 'install', class: 'badge install', type: 'button', 'data-tip': t('toolbar.installExtension'),
        onClick: command('ext.install', { input: vm.installableExtension }),
      }, icon('plus'), h('span', { class: 'badge-text' }, t('toolbar.installExtension'))) : null,
      webDarkButton(vm),
      routeBadgeView(vm.route, t, { onClick: (event) => openRoutePicker(vm.routeTarget, event.currentTarget) }),
      exitCheckView(vm),
      h('button', {
        key: 'star', class: 'icon-button star', type: 'button', 'data-focus-back': '', 'data-tip': starLabel, 'aria-label': starLabel,
        'aria-pressed': vm.bookmarked ? 'true' : 'false', disabled: !vm.canBookmark && !vm.bookmarked,
        onClick: command('bookmark.toggle'),
      }, icon(vm.bookmarked ? 'star-filled' : 'star')),
      h('div', { class: 'progress', 'aria-hidden': 'true' },
        h('div', { style: { transform: `scaleX(${vm.loading ? Math.max(0.08, vm.progress) : 1})`, opacity: vm.loading ? '1' : '0' } }))),
    h('div', { key: 'end', class: 'group end' },
      vm.extensions.map(extensionButton),
      extensionsMenuButton(vm),
      updateHintView(vm),
      downloadsView(vm),
      h('button', {
        key: 'menu', class: 'icon-button menu-button', type: 'button', 'data-tip': t('toolbar.menu'),
        'aria-label': vm.updateReady ? t('toolbar.menuUpdate') : t('toolbar.menu'), 'aria-haspopup': 'menu',
        'data-region': 'no-drag', onClick: (event) => menuBelow(event.currentTarget, 'ui.mainMenu', {}, 'right'),
      }, icon('menu'), vm.updateReady ? h('span', { class: 'dot', 'aria-hidden': 'true' }) : null)),
  ];
}

function checkExitAddress(vm) {
  const context = vm.exitContext;
  const check = { context: context.key, reply: null };
  exitCheck = check;
  draw();
  query('proxy.checkIp', { spaceId: context.spaceId, folderId: context.folderId })
    .catch(() => ({ ok: false, code: 'proxy.ipCheckFailed' }))
    .then((reply) => {
      if (exitCheck !== check) return;
      check.reply = reply && typeof reply === 'object' ? reply : { ok: false };
      draw();
    });
}

function exitCheckView(vm) {
  if (!vm.exitContext) return null;
  const shown = exitCheck && exitCheck.context === vm.exitContext.key ? exitCheck : null;
  const checking = shown && !shown.reply;
  const reply = shown && shown.reply;
  let label = t('toolbar.checkIp');
  let text = null;
  if (checking) {
    label = t('toolbar.checkingIp');
  } else if (reply && reply.ok) {
    label = t('toolbar.exitIp', { ip: str(reply.ip), location: str(reply.location) || '—', isp: str(reply.isp) || '—' });
    text = `${str(reply.flag)} ${str(reply.ip)}`.trim();
  } else if (reply) {
    label = t(str(reply.code, 'proxy.ipCheckFailed'));
    text = t('toolbar.ipFailedShort');
  }
  return h('button', {
    key: 'exit-ip', id: 'exit-ip', class: `badge exit-ip${reply && !reply.ok ? ' failed' : ''}`, type: 'button',
    'data-tip': label, 'aria-label': label, 'aria-busy': checking ? 'true' : 'false', 'data-region': 'no-drag',
    disabled: checking, onClick: () => checkExitAddress(vm),
  }, icon('globe'), text ? h('span', { class: 'badge-text', id: 'exit-ip-text' }, text) : null);
}

function draw() {
  const state = currentState();
  const vm = buildToolbar(state, language());
  render(root, view(vm));
  if (omnibox.input && !fieldHasFocus() && !omnibox.editing && omnibox.input.value !== vm.resting) {
    omnibox.input.value = vm.resting;
  }
  reportOmniboxRect();
  scheduleRegions();
}

// The browser hangs the suggestion list under the omnibox and flies the
// download animation to the downloads button: both need their places.
function reportOmniboxRect() {
  const box = document.getElementById('omnibox');
  const downloads = document.getElementById('downloads');
  if (!box) return;
  const r = pageRect(box);
  const d = downloads ? pageRect(downloads) : { x: 0, y: 0, w: 0, h: 0 };
  const request = { x: r.x, y: r.y, w: r.w, h: r.h, dlX: d.x + Math.round(d.w / 2), dlY: d.y + Math.round(d.h / 2) };
  const text = JSON.stringify(request);
  if (text === lastRectText) return;
  lastRectText = text;
  send('ui.omniboxRect', request);
}

onEvent('focusOmnibox', (payload) => {
  if (!omnibox.input) return;
  // Keys typed right after the shortcut may have arrived first: they stay,
  // and the caret stays after them.
  if (omnibox.editing && fieldHasFocus() && performance.now() - omnibox.editStartedAt < kFreshEditMs) {
    send('omnibox.ready');
    return;
  }
  omnibox.editing = false;
  omnibox.input.focus();
  omnibox.input.value = str(payload.url);
  omnibox.input.select();
  draw();
  send('omnibox.ready');
});

// Keys typed between the shortcut and the field taking the focus, held back
// by the browser and sent here in order.
onEvent('typedAhead', (payload) => {
  const input = omnibox.input;
  if (!input) return;
  if (document.activeElement !== input) input.focus();
  const key = new KeyboardEvent('keydown', { key: str(payload.key), bubbles: true, cancelable: true });
  input.dispatchEvent(key);
  if (key.defaultPrevented) return;
  const text = str(payload.text);
  if (text) {
    input.setRangeText(text, input.selectionStart, input.selectionEnd, 'end');
  } else if (payload.key === 'Backspace') {
    const start = input.selectionStart === input.selectionEnd ? Math.max(0, input.selectionStart - 1) : input.selectionStart;
    input.setRangeText('', start, input.selectionEnd, 'end');
  } else {
    return;
  }
  onInput();
});

onEvent('omniboxBlur', () => {
  omnibox.suggestionsOpen = false;
  if (omnibox.input && document.activeElement === omnibox.input) omnibox.input.blur();
  restoreAddress();
  draw();
});

onEvent('suggestClosed', () => {
  omnibox.suggestionsOpen = false;
  if (!fieldHasFocus()) restoreAddress();
});

onEvent('urlCopied', () => showNotice(t('toolbar.urlCopied')));

onEvent('downloadStarted', () => {
  downloadsStarted = true;
  draw();
});

// The desktop's colour scheme changed: the browser decides what follows
// ("system" appearance only) and pushes the new state. One page reports it.
if (typeof matchMedia === 'function') {
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => send('ui.systemAppearance'));
}

new ResizeObserver(() => reportOmniboxRect()).observe(document.documentElement);
scheduleRegions = watchRegions();
// The toolbar's page is as tall as the toolbar: the window draws its tips.
startPage(draw, {
  tooltipHost: {
    show: (text, rect) => send('ui.tooltip', { text, ...rect }),
    hide: () => send('ui.tooltip', { text: '' }),
  },
});
