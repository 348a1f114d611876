// State document → the sidebar's view model: the active space with its
// pinned tabs, its folder tree (two levels, accounts coloured, route badges)
// and loose tabs, plus the space switcher. Pure: no DOM, so it is tested
// under node and shared by the sidebar and its peek form.

import { arr, bool, isHexColor, localImage, monogram, monogramSource, num, obj, str } from './values.js';
import { routeBadge } from './route.js';

// Monograms by source text and palette size: the same few hundred sites
// come back in every push. Bounded, since hosts come from the pages.
const kMonogramCacheSize = 4096;
const monogramCache = new Map();

function cachedMonogram(text, paletteSize) {
  const key = `${paletteSize}\u0001${text}`;
  let value = monogramCache.get(key);
  if (!value) {
    if (monogramCache.size >= kMonogramCacheSize) monogramCache.clear();
    value = monogram(text, paletteSize);
    monogramCache.set(key, value);
  }
  return { letter: value.letter, index: value.index };
}

// Tab view models of the latest build by tab id, with what they were made
// from that they do not show as it was given.
let previousTabs = new Map();
// What every tab's view model also depends on, as of the latest build.
let previousContext = { key: null, folders: null };

export function buildSidebar(state) {
  const currentTabs = new Map();
  const doc = obj(state);
  const spaces = arr(doc.spaces).filter((s) => s && typeof s.id === 'string');
  const activeSpaceId = str(doc.activeSpaceId);
  const space = spaces.find((s) => s.id === activeSpaceId) || spaces[0] || null;
  const spaceId = space ? space.id : '';
  const activeTabId = str(doc.activeTabId);
  const selectedFolderId = str(doc.selectedFolderId);
  const palette = arr(doc.palette).filter(isHexColor);

  const rawFolders = arr(doc.folders).filter((f) => f && typeof f.id === 'string' && f.spaceId === spaceId);
  const folderById = new Map(rawFolders.map((f) => [f.id, f]));
  const accountOf = (folderId) => {
    const seen = new Set();
    let current = folderById.get(folderId);
    while (current && !seen.has(current.id)) {
      if (bool(current.isolated)) return current;
      seen.add(current.id);
      current = folderById.get(str(current.parentId));
    }
    return null;
  };

  // Accounts by folder, looked up once per folder rather than per tab.
  const accountByFolder = new Map();
  const accountOfTab = (folderId) => {
    if (!folderById.has(folderId)) return null;
    if (!accountByFolder.has(folderId)) accountByFolder.set(folderId, accountOf(folderId));
    return accountByFolder.get(folderId);
  };
  const paletteSize = palette.length || 8;
  // The browser keeps the records a push leaves alone as the same objects:
  // while nothing else a view model reads changed either, such a tab keeps
  // its view model without a look at its members.
  const contextKey = `${spaceId}\u0001${activeTabId}\u0001${paletteSize}`;
  const sameContext = previousContext.key === contextKey && previousContext.folders === doc.folders;
  previousContext = { key: contextKey, folders: doc.folders };

  const tabVm = (tab) => {
    const kept = previousTabs.get(tab.id);
    if (sameContext && kept && kept.raw === tab) {
      currentTabs.set(tab.id, kept);
      return kept.vm;
    }
    const folderId = str(tab.folderId);
    const account = accountOfTab(folderId);
    const host = str(tab.host);
    const rawTitle = str(tab.title);
    const url = str(tab.url);
    const favicon = str(tab.favicon);
    const pinnedTab = bool(tab.pinned);
    const newtab = bool(tab.newtab);
    const loading = bool(tab.loading);
    const sleeping = bool(tab.sleeping);
    const active = tab.id === activeTabId;
    const inFolder = folderById.has(folderId) ? folderId : '';
    const accountId = account ? account.id : '';
    const accountName = account ? str(account.name) : '';
    const accountColor = account && isHexColor(account.color) ? account.color : '';
    // A tab whose inputs are all as they were keeps its view model, so the
    // page can tell unchanged rows by identity.
    if (kept && kept.rawTitle === rawTitle && kept.paletteSize === paletteSize && kept.faviconSource === favicon) {
      const vm = kept.vm;
      if (vm.spaceId === spaceId && vm.host === host && vm.url === url && vm.pinned === pinnedTab &&
          vm.newtab === newtab && vm.loading === loading && vm.sleeping === sleeping && vm.active === active &&
          vm.folderId === inFolder && vm.accountId === accountId && vm.accountName === accountName &&
          vm.accountColor === accountColor) {
        currentTabs.set(tab.id, { ...kept, raw: tab });
        return vm;
      }
    }
    const vm = {
      id: tab.id,
      spaceId,
      title: rawTitle || host || url,
      host,
      url,
      favicon: localImage(favicon),
      monogram: cachedMonogram(monogramSource(host, rawTitle), paletteSize),
      pinned: pinnedTab,
      newtab,
      loading,
      sleeping,
      active,
      folderId: inFolder,
      accountId,
      accountName,
      accountColor,
    };
    currentTabs.set(tab.id, { vm, raw: tab, rawTitle, paletteSize, faviconSource: favicon });
    return vm;
  };

  const spaceTabs = arr(doc.tabs).filter((t) => t && typeof t.id === 'string' && t.spaceId === spaceId);
  const pinned = [];
  const byContainer = new Map();
  for (const tab of spaceTabs) {
    const vm = tabVm(tab);
    if (vm.pinned) {
      pinned.push(vm);
      continue;
    }
    const key = vm.folderId;
    if (!byContainer.has(key)) byContainer.set(key, []);
    byContainer.get(key).push(vm);
  }

  const childrenOf = new Map();
  for (const folder of rawFolders) {
    const parent = folderById.has(str(folder.parentId)) ? str(folder.parentId) : '';
    if (!childrenOf.has(parent)) childrenOf.set(parent, []);
    childrenOf.get(parent).push(folder);
  }

  const folderVm = (folder, depth, seen) => {
    seen.add(folder.id);
    const account = accountOf(folder.id);
    const ownColor = isHexColor(folder.color) ? folder.color : '';
    const childFolders = (childrenOf.get(folder.id) || []).filter((f) => !seen.has(f.id));
    const children = childFolders.map((child) => folderVm(child, depth + 1, seen));
    const tabs = byContainer.get(folder.id) || [];
    // The browser counts the tabs of the whole folder tree; a document
    // without the count shows how many tabs the tree lists.
    const counted = typeof folder.tabCount === 'number' && Number.isFinite(folder.tabCount);
    const tabCount = counted ? num(folder.tabCount) : children.reduce((sum, child) => sum + child.tabCount, tabs.length);
    return {
      id: folder.id,
      spaceId,
      name: str(folder.name),
      color: ownColor,
      isolated: bool(folder.isolated),
      accountColor: account && isHexColor(account.color) ? account.color : '',
      depth: num(folder.depth, depth) || depth,
      parentId: depth > 1 ? str(folder.parentId) : '',
      collapsed: bool(folder.collapsed),
      selected: folder.id === selectedFolderId,
      tabCount,
      route: routeBadge(folder.resolvedProxy),
      folders: children,
      tabs,
    };
  };
  const seen = new Set();
  const folders = (childrenOf.get('') || []).map((folder) => folderVm(folder, 1, seen));

  const spaceVm = (s) => ({
    id: s.id,
    name: str(s.name),
    color: isHexColor(s.color) ? s.color : palette[0] || '#6E7BF2',
    icon: str(s.icon),
    active: s.id === spaceId,
    tabCount: num(s.tabCount),
    route: routeBadge(s.resolvedProxy, { inherited: true }),
  });

  previousTabs = currentTabs;
  return {
    space: space ? spaceVm(space) : null,
    spaces: spaces.map(spaceVm),
    pinned,
    folders,
    loose: byContainer.get('') || [],
    activeTabId,
    selectedFolderId: folderById.has(selectedFolderId) ? selectedFolderId : '',
    sidebarVisible: bool(obj(doc.settings).sidebarVisible, true),
    sidebarWidth: num(obj(doc.settings).sidebarWidth, 240),
  };
}

// The members of the state document the sidebar draws from: two states
// with the same inputs (compared with sameJson) draw the same sidebar, so a
// push that changed only downloads, updates or the proxy list costs nothing.
export function sidebarInputs(state) {
  const doc = obj(state);
  const settings = obj(doc.settings);
  return [doc.spaces, doc.folders, doc.tabs, doc.activeSpaceId, doc.activeTabId, doc.selectedFolderId, doc.palette,
    settings.sidebarVisible, settings.sidebarWidth];
}

// The rows a user can reach with the arrow keys, top to bottom: pinned
// tabs, then the tree with collapsed folders' contents skipped, then loose
// tabs. Each row: { type: 'tab' | 'folder', id, depth, parentId }.
export function visibleRows(model) {
  const rows = [];
  for (const tab of model.pinned) rows.push({ type: 'tab', id: tab.id, depth: 0, parentId: '', pinned: true });
  const walk = (folder) => {
    rows.push({ type: 'folder', id: folder.id, depth: folder.depth, parentId: folder.parentId });
    if (folder.collapsed) return;
    for (const child of folder.folders) walk(child);
    for (const tab of folder.tabs) rows.push({ type: 'tab', id: tab.id, depth: folder.depth + 1, parentId: folder.id });
  };
  for (const folder of model.folders) walk(folder);
  for (const tab of model.loose) rows.push({ type: 'tab', id: tab.id, depth: 1, parentId: '' });
  return rows;
}

// The key ("tab:<id>" or "folder:<id>") of the one tree row in the Tab
// order: `wanted` while the tree shows it, else the tree's first row; ''
// for an empty tree. Pinned tabs are not rows of the tree.
export function treeTabStop(model, wanted) {
  const first = model.folders.length ? `folder:${model.folders[0].id}`
    : model.loose.length ? `tab:${model.loose[0].id}` : '';
  const colon = typeof wanted === 'string' ? wanted.indexOf(':') : -1;
  if (colon < 0 || wanted === first) return first;
  const kind = wanted.slice(0, colon);
  const id = wanted.slice(colon + 1);
  const shows = (folder) => {
    if (kind === 'folder' && folder.id === id) return true;
    if (folder.collapsed) return false;
    if (kind === 'tab' && folder.tabs.some((tab) => tab.id === id)) return true;
    return folder.folders.some(shows);
  };
  const shown = model.folders.some(shows) || (kind === 'tab' && model.loose.some((tab) => tab.id === id));
  return shown ? wanted : first;
}

// Lookups over one model, for drag and drop and keyboard moves.
export function indexSidebar(model) {
  const tabs = new Map();
  const folders = new Map();
  const containers = new Map();
  containers.set('', model.loose.map((t) => t.id));
  for (const tab of model.pinned) tabs.set(tab.id, tab);
  for (const tab of model.loose) tabs.set(tab.id, tab);
  const walk = (folder) => {
    folders.set(folder.id, folder);
    containers.set(folder.id, folder.tabs.map((t) => t.id));
    for (const tab of folder.tabs) tabs.set(tab.id, tab);
    for (const child of folder.folders) walk(child);
  };
  for (const folder of model.folders) walk(folder);
  const siblingFolders = (parentId) =>
    parentId ? (folders.get(parentId) ? folders.get(parentId).folders.map((f) => f.id) : []) : model.folders.map((f) => f.id);
  return {
    tabs,
    folders,
    containers,
    pinnedIds: model.pinned.map((t) => t.id),
    siblingFolders,
    spaceIds: model.spaces.map((s) => s.id),
    spaceId: model.space ? model.space.id : '',
  };
}

// What a right click on an item asks the browser for: the item menus are
// native menus built by the browser; the page says which item and where.
export function menuRequest(surface, kind, id, x, y) {
  const kinds = ['tab', 'login', 'space', 'folder', 'extension'];
  if (!kinds.includes(kind) || !id) return null;
  return { cmd: 'ui.menu', surface, kind, id, x: Math.round(num(x)), y: Math.round(num(y)) };
}
