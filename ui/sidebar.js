// The sidebar, and its peek form ("sidebar.html#peek") that floats over the
// content while the sidebar is hidden: the active space with its pinned
// tabs, folder tree and loose tabs, the space switcher, drag and drop, the
// resize handle and the item menus.

import { afterFrame, currentState, flushState, onEvent, query, send } from './shared/bridge.js';
import { dropZone, planDrop } from './shared/dnd.js';
import { bundleRevision, t } from './shared/l10n.js';
import { startPage } from './shared/page.js';
import { pageRect, watchRegions } from './shared/regions.js';
import { buildSidebar, indexSidebar, menuRequest, sidebarInputs, treeTabStop, visibleRows } from './shared/sidebar_model.js';
import { icon, routeBadgeView, siteIcon, spaceGlyph } from './shared/ui_kit.js';
import { arr, inkOn, isHexColor, obj, sameJson } from './shared/values.js';
import { createMemo, h, render } from './shared/vdom.js';

const kPeek = location.hash === '#peek';
const kSurface = kPeek ? 'peek' : 'sidebar';
const kDragThreshold = 4;
const kMinWidth = 200;
const kMaxWidth = 420;
// Beyond this many rows, rows off screen skip style and layout.
const kLongTree = 150;

const root = document.getElementById('sidebar');
if (kPeek) document.documentElement.dataset.peek = '';

let model = buildSidebar(null);
// Lookups over the model, made when a drag or a key first needs them.
let index = null;
let palette = [];
// What every row's look also depends on (language and palette), made once a draw.
let drawContext = '';
let focusedRow = '';
let scheduleRegions = () => {};
const rowMemo = createMemo();
const drag = { pending: null, active: null, target: null, plan: null, ghost: null, suppressClick: false, hover: null };
// Resting on a space while dragging a tab or folder opens that space, so
// the item can be dropped into its tree; near the tree's edges it scrolls.
const kSpaceHoverMs = 600;
const kScrollEdge = 28;
const kScrollStep = 10;

function sidebarIndex() {
  if (!index) index = indexSidebar(model);
  return index;
}

// ----- commands -------------------------------------------------------------

function openMenu(kind, id, x, y) {
  const request = menuRequest(kSurface, kind, id, x, y);
  if (request) send(request.cmd, request);
}

function menuFromKeyboard(kind, id, el) {
  const r = pageRect(el);
  openMenu(kind, id, r.x + 24, r.y + r.h);
}

function activateTab(id) {
  send('tab.activate', { id, focus: true });
}

function newTab() {
  send('tab.new', { spaceId: model.space ? model.space.id : '', folderId: model.selectedFolderId });
}

// Opens a sheet; the browser starts photographing the window for it as the
// pointer goes down, before the click arrives.
function showSheet(mode, payload, anchorEl) {
  const args = { ...payload };
  if (anchorEl) args.anchor = { surface: kSurface, ...pageRect(anchorEl) };
  send('sheet.show', { mode, payload: args });
}

function prepareSheet() {
  send('sheet.prepare');
}

function editFolder(folder) {
  showSheet('folder', { folderId: folder.id });
}

function toggleFolder(folder) {
  send('folder.collapse', { id: folder.id, value: !folder.collapsed });
  send('folder.select', { id: folder.id });
}

async function runPlan(plan) {
  // The steps of one drop depend on each other (unpin, then move), so each
  // waits for the browser's answer before the next goes out.
  for (const step of plan) {
    const { cmd, ...args } = step;
    try {
      await query(cmd, args);
    } catch (error) {
      console.warn(`${cmd} failed`, error);
      return;
    }
  }
}

// ----- drag and drop ----------------------------------------------------------

function dragSourceFrom(el) {
  const item = el.closest('[data-drag-kind]');
  return item ? { kind: item.dataset.dragKind, id: item.dataset.id, label: item.dataset.label || '' } : null;
}

function dropTargetAt(x, y, source) {
  const hit = document.elementFromPoint(x, y);
  if (!hit) return null;
  const el = hit.closest('[data-drop-kind]');
  if (!el) return null;
  const kind = el.dataset.dropKind;
  const r = el.getBoundingClientRect();
  const horizontal = kind === 'space' || el.classList.contains('pinned-tile');
  const zone = horizontal ? dropZone(kind, source.kind, x - r.left, r.width) : dropZone(kind, source.kind, y - r.top, r.height);
  return { kind, id: el.dataset.id || '', zone, key: el.dataset.dropKey || '' };
}

function onPointerDown(event) {
  if (event.button !== 0 || event.target.closest('.close, .edit, .resize-handle')) return;
  const source = dragSourceFrom(event.target);
  if (!source) return;
  drag.pending = { source, x: event.clientX, y: event.clientY };
}

function onPointerMove(event) {
  // A button let go where this page could not see it ends the drag.
  if ((drag.pending || drag.active) && (event.buttons & 1) === 0) {
    endDrag(false);
    return;
  }
  if (drag.pending && !drag.active) {
    const dx = event.clientX - drag.pending.x;
    const dy = event.clientY - drag.pending.y;
    if (Math.hypot(dx, dy) < kDragThreshold) return;
    const source = drag.pending.source;
    // Keep the item's description: it stays valid if the shown space changes.
    source.item = source.kind === 'tab' ? sidebarIndex().tabs.get(source.id) : source.kind === 'folder' ? sidebarIndex().folders.get(source.id) : null;
    drag.active = source;
    drag.pending = null;
    drag.ghost = document.createElement('div');
    drag.ghost.className = 'drag-ghost';
    drag.ghost.textContent = drag.active.label;
    document.body.appendChild(drag.ghost);
    // The place to pin a tab shows as soon as the drag starts.
    if (source.kind === 'tab') draw();
  }
  if (!drag.active) return;
  event.preventDefault();
  drag.ghost.style.left = `${event.clientX + 12}px`;
  drag.ghost.style.top = `${event.clientY + 8}px`;
  const target = dropTargetAt(event.clientX, event.clientY, drag.active);
  hoverSpace(target);
  autoScroll(event.clientY);
  const plan = target ? planDrop(sidebarIndex(), drag.active, target) : null;
  const marker = plan ? { key: target.key, zone: target.zone } : null;
  const previous = drag.target;
  drag.target = marker;
  drag.plan = plan;
  if (JSON.stringify(previous) !== JSON.stringify(marker)) draw();
}

function hoverSpace(target) {
  const spaceId = target && target.kind === 'space' && drag.active.kind !== 'space' ? target.id : '';
  if (drag.hover && drag.hover.spaceId === spaceId) return;
  if (drag.hover) clearTimeout(drag.hover.timer);
  drag.hover = null;
  if (!spaceId || (model.space && model.space.id === spaceId)) return;
  drag.hover = {
    spaceId,
    timer: setTimeout(() => {
      if (drag.active) send('space.activate', { id: spaceId });
    }, kSpaceHoverMs),
  };
}

function autoScroll(y) {
  const tree = root.querySelector('.tree');
  if (!tree) return;
  const r = tree.getBoundingClientRect();
  if (y < r.top + kScrollEdge && y >= r.top) tree.scrollTop -= kScrollStep;
  else if (y > r.bottom - kScrollEdge && y <= r.bottom) tree.scrollTop += kScrollStep;
}

function endDrag(commit) {
  if (drag.hover) clearTimeout(drag.hover.timer);
  drag.hover = null;
  const plan = drag.plan;
  const wasActive = !!drag.active;
  if (drag.ghost) drag.ghost.remove();
  drag.pending = null;
  drag.active = null;
  drag.target = null;
  drag.plan = null;
  drag.ghost = null;
  if (wasActive) {
    drag.suppressClick = true;
    setTimeout(() => { drag.suppressClick = false; }, 0);
    draw();
  }
  if (commit && plan) runPlan(plan);
}

window.addEventListener('pointermove', onPointerMove);
window.addEventListener('pointerup', () => endDrag(true));
window.addEventListener('pointercancel', () => endDrag(false));
window.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && drag.active) endDrag(false);
});
// Resting on a space during a drag opens it, and the browser then gives the
// page content the focus: the drag goes on, since the pointer is still held
// here. A drag whose button was let go elsewhere ends at the next move.

function dropClass(key) {
  if (!drag.target || drag.target.key !== key) return '';
  return ` drop-${drag.target.zone}`;
}

// ----- keyboard ---------------------------------------------------------------

function rowElement(rowKey) {
  return root.querySelector(`[data-row="${CSS.escape(rowKey)}"]`);
}

function focusRow(rowKey) {
  focusedRow = rowKey;
  draw();
  const el = rowElement(rowKey);
  if (el) el.focus();
}

function onTreeKeyDown(event) {
  const rows = visibleRows(model);
  const keys = rows.map((r) => `${r.type}:${r.id}`);
  const current = event.target.closest('[data-row]');
  if (!current) return;
  const at = keys.indexOf(current.dataset.row);
  const row = rows[at];
  if (!row) return;
  const folder = row.type === 'folder' ? sidebarIndex().folders.get(row.id) : null;
  switch (event.key) {
    case 'ArrowDown':
      if (at + 1 < keys.length) focusRow(keys[at + 1]);
      break;
    case 'ArrowUp':
      if (at > 0) focusRow(keys[at - 1]);
      break;
    case 'Home':
      focusRow(keys[0]);
      break;
    case 'End':
      focusRow(keys[keys.length - 1]);
      break;
    case 'ArrowRight':
      if (folder && folder.collapsed) send('folder.collapse', { id: folder.id, value: false });
      else if (folder && at + 1 < keys.length) focusRow(keys[at + 1]);
      break;
    case 'ArrowLeft':
      if (folder && !folder.collapsed) send('folder.collapse', { id: folder.id, value: true });
      else if (row.parentId) focusRow(`folder:${row.parentId}`);
      break;
    case 'Enter':
    case ' ':
      if (folder) toggleFolder(folder);
      else activateTab(row.id);
      break;
    case 'F2':
      if (folder) editFolder(folder);
      break;
    case 'Delete':
    case 'Backspace':
      if (row.type === 'tab') send('tab.close', { id: row.id });
      break;
    case 'ContextMenu':
    case 'F10':
      if (event.key === 'F10' && !event.shiftKey) return;
      menuFromKeyboard(row.type, row.id, current);
      break;
    default:
      return;
  }
  event.preventDefault();
}

// ----- resize -----------------------------------------------------------------

const resize = { startX: 0, startWidth: 0, width: 0, active: false, frame: 0 };

function sendWidth(commit) {
  resize.frame = 0;
  send('ui.sidebarWidth', { width: resize.width, commit });
}

function onResizeDown(event) {
  if (event.button !== 0) return;
  event.preventDefault();
  event.stopPropagation();
  resize.active = true;
  resize.startX = event.screenX;
  resize.startWidth = model.sidebarWidth;
  resize.width = model.sidebarWidth;
  try {
    event.currentTarget.setPointerCapture(event.pointerId);
  } catch (_) {
    // Synthetic pointers cannot be captured; the window listeners still work.
  }
  const move = (e) => {
    resize.width = Math.max(kMinWidth, Math.min(kMaxWidth, Math.round(resize.startWidth + e.screenX - resize.startX)));
    if (!resize.frame) resize.frame = requestAnimationFrame(() => sendWidth(false));
  };
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    if (resize.frame) cancelAnimationFrame(resize.frame);
    resize.active = false;
    sendWidth(true);
    draw();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  draw();
}

function onResizeKey(event) {
  const step = event.shiftKey ? 40 : 8;
  let width = model.sidebarWidth;
  if (event.key === 'ArrowLeft') width -= step;
  else if (event.key === 'ArrowRight') width += step;
  else if (event.key === 'Home') width = kMinWidth;
  else if (event.key === 'End') width = kMaxWidth;
  else return;
  event.preventDefault();
  resize.width = Math.max(kMinWidth, Math.min(kMaxWidth, width));
  sendWidth(true);
}

// ----- views ------------------------------------------------------------------

// One row of the tree takes part in the Tab order (the focused one, else the
// first); the arrow keys move between rows.
function rowFocusProps(rowKey, tabStop) {
  return { tabIndex: rowKey === tabStop ? 0 : -1, 'data-row': rowKey, onFocus: () => { focusedRow = rowKey; } };
}

function closeButton(tab) {
  const label = t('sidebar.closeTab', { title: tab.title });
  return h('button', {
    class: 'icon-button close', type: 'button', tabIndex: -1, 'data-tip': t('sidebar.close'), 'aria-label': label,
    onClick: (event) => {
      event.stopPropagation();
      send('tab.close', { id: tab.id });
    },
  }, icon('close'));
}

// The row whose menu is open ({kind, id}), marked until the menu closes.
let menuFor = { kind: '', id: '' };
const menuOpenClass = (kind, id) => (menuFor.kind === kind && menuFor.id === id ? ' menu-open' : '');

function tabRow(tab, depth, tabStop) {
  const rowKey = `tab:${tab.id}`;
  const dragging = drag.active && drag.active.id === tab.id;
  // The model keeps a tab's object while nothing it holds changed.
  const signature = [tab, depth, rowKey === tabStop, dragging, dropClass(rowKey), drawContext, menuOpenClass('tab', tab.id)];
  return rowMemo.get(rowKey, signature, () => buildTabRow(tab, depth, tabStop));
}

function buildTabRow(tab, depth, firstKey) {
  const rowKey = `tab:${tab.id}`;
  const states = [];
  if (tab.sleeping) states.push(t('sidebar.sleeping'));
  if (tab.loading) states.push(t('sidebar.loading'));
  if (tab.accountName) states.push(t('sidebar.inAccount', { name: tab.accountName }));
  return h('li', {
    key: rowKey,
    class: `row tab-row${tab.active ? ' active' : ''}${tab.sleeping ? ' sleeping' : ''}${drag.active && drag.active.id === tab.id ? ' dragging' : ''}${dropClass(rowKey)}${menuOpenClass('tab', tab.id)}`,
    role: 'treeitem',
    'aria-level': depth + 1,
    'aria-selected': tab.active ? 'true' : 'false',
    'aria-label': states.length ? `${tab.title}, ${states.join(', ')}` : tab.title,
    'data-tip': tab.url || tab.title,
    style: { '--indent': depth, '--row-account': tab.accountColor || null },
    'data-account': tab.accountColor ? '' : null,
    'data-drag-kind': 'tab',
    'data-drop-kind': 'tab',
    'data-drop-key': rowKey,
    'data-id': tab.id,
    'data-label': tab.title,
    ...rowFocusProps(rowKey, firstKey),
    onClick: () => { if (!drag.suppressClick) activateTab(tab.id); },
    onAuxClick: (event) => { if (event.button === 1) send('tab.close', { id: tab.id }); },
    onContextMenu: (event) => {
      event.preventDefault();
      openMenu('tab', tab.id, event.clientX, event.clientY);
    },
  },
    siteIcon(tab, palette),
    h('span', { class: 'title' }, tab.title),
    tab.sleeping && !tab.active ? icon('moon', 'sleep-mark') : null,
    closeButton(tab));
}

// A folder's own row is made again only when something it shows changed;
// its tabs and subfolders are rows of their own.
function folderRow(folder, tabStop) {
  const rowKey = `folder:${folder.id}`;
  const dragging = drag.active && drag.active.id === folder.id;
  const signature = [folder.name, folder.color, folder.accountColor, folder.isolated, folder.depth, folder.collapsed,
    folder.selected, folder.tabCount, folder.route ? JSON.stringify(folder.route) : '', rowKey === tabStop, dragging,
    dropClass(rowKey), drawContext];
  return rowMemo.get(rowKey, signature, () => buildFolderRow(folder, tabStop));
}

function folderRows(folder, firstKey, out) {
  out.push(folderRow(folder, firstKey));
  if (folder.collapsed) return;
  for (const child of folder.folders) folderRows(child, firstKey, out);
  for (const tab of folder.tabs) out.push(tabRow(tab, folder.depth, firstKey));
}

function buildFolderRow(folder, firstKey) {
  const rowKey = `folder:${folder.id}`;
  const color = folder.color || folder.accountColor;
  const count = t('sidebar.tabCount', { count: folder.tabCount });
  const kindLabel = folder.isolated ? t('sidebar.account') : t('sidebar.folder');
  return h('li', {
    key: rowKey,
    class: `row folder-row${folder.selected ? ' selected' : ''}${drag.active && drag.active.id === folder.id ? ' dragging' : ''}${dropClass(rowKey)}`,
    role: 'treeitem',
    'aria-level': folder.depth,
    'aria-expanded': folder.collapsed ? 'false' : 'true',
    'aria-label': `${folder.name}, ${kindLabel}, ${count}`,
    style: { '--indent': folder.depth - 1, '--folder-color': color || null, '--folder-ink': color ? inkOn(color) : null },
    'data-drag-kind': 'folder',
    'data-drop-kind': 'folder',
    'data-drop-key': rowKey,
    'data-id': folder.id,
    'data-label': folder.name,
    ...rowFocusProps(rowKey, firstKey),
    onClick: () => { if (!drag.suppressClick) toggleFolder(folder); },
    onContextMenu: (event) => {
      event.preventDefault();
      openMenu('folder', folder.id, event.clientX, event.clientY);
    },
  },
    icon('chevron', 'chevron'),
    folder.isolated
      ? h('span', { class: 'account-icon', 'aria-hidden': 'true' }, icon('account'))
      : icon('folder', 'folder-icon'),
    h('span', { class: 'title' }, folder.name),
    routeBadgeView(folder.route, t, { compact: true }),
    h('span', { class: 'count', 'aria-hidden': 'true' }, String(folder.tabCount)),
    h('button', {
      class: 'icon-button edit', type: 'button', tabIndex: -1, 'data-tip': t('sidebar.editFolder', { name: folder.name }),
      'aria-label': t('sidebar.editFolder', { name: folder.name }),
      onPointerDown: prepareSheet,
      onClick: (event) => {
        event.stopPropagation();
        editFolder(folder);
      },
    }, icon('edit')));
}

function headerView() {
  const space = model.space;
  if (!space) return h('div', { key: 'header', class: 'space-header', 'data-region': 'drag' });
  return h('div', { key: 'header', class: 'space-header', 'data-region': 'drag', style: { '--space-color': space.color } },
    h('span', { class: 'glyph', 'aria-hidden': 'true' }, spaceGlyph(space)),
    h('h1', { class: 'space-name' }, h('button', {
      class: 'space-title', type: 'button', 'data-region': 'no-drag', 'data-tip': t('sidebar.switchSpace'),
      'aria-label': `${space.name}, ${t('sidebar.switchSpace')}`, 'aria-haspopup': 'dialog',
      onPointerDown: prepareSheet,
      onClick: (event) => showSheet('switch', {}, event.currentTarget),
    }, h('span', { class: 'title' }, space.name), icon('chevron-down', 'chevron'))),
    routeBadgeView(space.route, t, { compact: true }),
    h('button', {
      class: 'icon-button edit-space', type: 'button', 'data-tip': t('sidebar.editSpace'), 'aria-label': t('sidebar.editSpace'),
      'data-region': 'no-drag', onPointerDown: prepareSheet, onClick: () => showSheet('space', { spaceId: space.id }),
    }, icon('edit')),
    kPeek ? h('button', {
      class: 'icon-button', type: 'button', 'data-tip': t('sidebar.keepOpen'), 'aria-label': t('sidebar.keepOpen'),
      'data-region': 'no-drag', onClick: () => send('ui.sidebarVisible', { value: true }),
    }, icon('sidebar')) : null);
}

function pinnedView() {
  if (!model.pinned.length && !(drag.active && drag.active.kind === 'tab')) return null;
  const tiles = model.pinned.map((tab) => {
    const rowKey = `tab:${tab.id}`;
    return rowMemo.get(`pinned:${tab.id}`, [tab, dropClass(rowKey), drawContext], () => pinnedTile(tab, rowKey));
  });
  return h('div', {
    key: 'pinned', class: `pinned${tiles.length ? '' : ' empty'}${dropClass('pinned')}`, role: 'group', 'aria-label': t('sidebar.pinned'),
    'data-drop-kind': 'pinned', 'data-drop-key': 'pinned',
  }, tiles.length ? tiles : h('div', { class: 'empty-hint' }, t('sidebar.dropToPin')));
}

function pinnedTile(tab, rowKey) {
  return h('button', {
    key: rowKey,
    class: `pinned-tile${tab.active ? ' active' : ''}${tab.sleeping ? ' sleeping' : ''}${dropClass(rowKey)}`,
    type: 'button',
    'data-tip': tab.title,
    'aria-label': tab.accountName ? `${tab.title}, ${t('sidebar.inAccount', { name: tab.accountName })}` : tab.title,
    'aria-pressed': tab.active ? 'true' : 'false',
    'data-drag-kind': 'tab',
    'data-drop-kind': 'pinned',
    'data-drop-key': rowKey,
    'data-id': tab.id,
    'data-label': tab.title,
    onClick: () => { if (!drag.suppressClick) activateTab(tab.id); },
    onAuxClick: (event) => { if (event.button === 1) send('tab.close', { id: tab.id }); },
    onContextMenu: (event) => {
      event.preventDefault();
      openMenu('tab', tab.id, event.clientX, event.clientY);
    },
  }, siteIcon(tab, palette),
  tab.accountColor ? h('span', { class: 'account-mark', style: { background: tab.accountColor } }) : null);
}

function treeView() {
  const firstKey = treeTabStop(model, focusedRow);
  const items = [];
  for (const folder of model.folders) folderRows(folder, firstKey, items);
  for (const tab of model.loose) items.push(tabRow(tab, 0, firstKey));
  const hasTabs = items.length > 0 || model.pinned.length > 0;
  return h('div', {
    key: 'tree', class: `tree${items.length > kLongTree ? ' long' : ''}${dropClass('end')}`,
    'data-drop-kind': 'end', 'data-drop-key': 'end',
  },
    h('ul', {
      class: 'tree-group', role: 'tree', 'aria-label': model.space ? t('sidebar.tabsOf', { name: model.space.name }) : t('sidebar.tabs'),
      onKeyDown: onTreeKeyDown,
    }, items),
    hasTabs ? null : h('div', { class: 'empty-hint' }, t('sidebar.empty')),
    h('div', { class: 'new-row' },
      h('button', { class: 'row new-tab', type: 'button', onClick: newTab, 'aria-label': t('sidebar.newTab') },
        icon('plus'), h('span', { class: 'title' }, t('sidebar.newTab'))),
      h('button', {
        class: 'icon-button new-folder', type: 'button', 'data-tip': t('sidebar.newFolder'), 'aria-label': t('sidebar.newFolder'),
        onPointerDown: prepareSheet,
        onClick: () => showSheet('folder', { spaceId: model.space ? model.space.id : '', parentId: '' }),
      }, icon('folder'))));
}

function switcherView() {
  const buttons = model.spaces.map((space) => {
    const key = `space:${space.id}`;
    const label = space.route && space.route.kind === 'blocked'
      ? `${space.name}, ${t('route.blocked')}`
      : space.name;
    return h('button', {
      key,
      class: `space-button${space.active ? ' active' : ''}${dropClass(key)}`,
      type: 'button',
      role: 'tab',
      'data-tip': space.name,
      'aria-label': label,
      'aria-selected': space.active ? 'true' : 'false',
      style: { '--space-color': space.color },
      'data-drag-kind': 'space',
      'data-drop-kind': 'space',
      'data-drop-key': key,
      'data-id': space.id,
      'data-label': space.name,
      onClick: () => { if (!drag.suppressClick && !space.active) send('space.activate', { id: space.id }); },
      onContextMenu: (event) => {
        event.preventDefault();
        openMenu('space', space.id, event.clientX, event.clientY);
      },
    }, space.icon ? spaceGlyph(space) : h('span', { class: 'dot' }),
    space.route && space.route.kind === 'blocked' ? h('span', { class: 'blocked-mark', 'aria-hidden': 'true' }) : null);
  });
  return h('div', { key: 'switcher', class: 'switcher', role: 'tablist', 'aria-label': t('sidebar.spaces') },
    buttons,
    h('span', { class: 'grow', 'data-region': 'drag' }),
    h('button', {
      class: 'icon-button', type: 'button', 'data-tip': t('sidebar.newSpace'), 'aria-label': t('sidebar.newSpace'),
      onPointerDown: prepareSheet,
      onClick: () => showSheet('space', {}),
    }, icon('plus')));
}

function view() {
  return [
    headerView(),
    pinnedView(),
    treeView(),
    switcherView(),
    kPeek ? null : h('div', {
      key: 'resize',
      class: `resize-handle${resize.active ? ' active' : ''}`,
      role: 'separator',
      'aria-orientation': 'vertical',
      'aria-label': t('sidebar.resize'),
      'aria-valuemin': kMinWidth,
      'aria-valuemax': kMaxWidth,
      'aria-valuenow': model.sidebarWidth,
      tabIndex: 0,
      'data-region': 'no-drag',
      onPointerDown: onResizeDown,
      onKeyDown: onResizeKey,
    }),
  ];
}

// The tab that becomes active is brought into view once; after that the
// user's own scrolling is left alone.
let revealedTab = '';

function revealActiveTab() {
  const id = model.activeTabId || '';
  if (id === revealedTab) return;
  const row = id ? root.querySelector(`.tab-row[data-id="${CSS.escape(id)}"], .pinned-tile[data-id="${CSS.escape(id)}"]`) : null;
  if (id && !row) return;
  revealedTab = id;
  if (row) row.scrollIntoView({ block: 'nearest' });
}

// What the last draw was made from, so that a push that leaves every input
// as it was is not drawn again. Changes on the page itself (drags, focus,
// resizing) draw directly.
let drawnInputs = null;
let drawnRevision = '';

function drawPushedState(state) {
  const inputs = sidebarInputs(state);
  if (drawnInputs && drawnRevision === bundleRevision() && sameJson(inputs, drawnInputs)) return;
  draw();
}

function draw() {
  const state = currentState();
  drawnInputs = sidebarInputs(state);
  drawnRevision = bundleRevision();
  model = buildSidebar(state);
  index = null;
  palette = arr(obj(state).palette).filter(isHexColor);
  drawContext = `${bundleRevision()}\u0002${palette.join()}`;
  render(root, view());
  rowMemo.sweep();
  revealActiveTab();
  scheduleRegions();
}

// ----- peek handshake -----------------------------------------------------------

onEvent('peek', (payload) => {
  const gen = Number.isFinite(payload.gen) ? payload.gen : 0;
  if (payload.floating) document.documentElement.dataset.floating = '';
  else delete document.documentElement.dataset.floating;
  // The browser pushed the state just before this event: draw it, let it
  // reach the screen, then say so.
  flushState();
  draw();
  afterFrame(() => send('peek.ready', { gen }));
});

onEvent('peekClosed', () => endDrag(false));

onEvent('menuFor', (payload) => {
  menuFor = { kind: typeof payload.kind === 'string' ? payload.kind : '', id: typeof payload.id === 'string' ? payload.id : '' };
  draw();
});

root.addEventListener('pointerdown', onPointerDown);
scheduleRegions = watchRegions();
startPage(drawPushedState);
