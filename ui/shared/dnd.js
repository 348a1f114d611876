// Drag and drop in the sidebar: given what is dragged and where it would
// land, the commands that carry the move out, or null when the browser would
// refuse it (so the page shows no drop indicator there).
//
// Sources: { kind: 'tab' | 'folder' | 'space', id }.
// Targets:
//   { kind: 'tab', id, zone: 'before' | 'after' }
//   { kind: 'folder', id, zone: 'before' | 'after' | 'into' }
//   { kind: 'pinned', id?, zone? }   the pinned area (id: a pinned tab to drop beside)
//   { kind: 'end' }                  below the tree: loose, at the end
//   { kind: 'space', id, zone: 'before' | 'after' | 'into' }   the space switcher
//
// The rules mirror the workspace's: folders nest two levels deep, an account
// never lies inside another account, a pinned tab is loose or in an account,
// and tabs keep to their space unless dropped onto another space.

const kMaxDepth = 2;

// The moved folder is described by its view model, which holds its whole
// subtree: it may come from another space than the one shown (the user
// switched spaces during the drag).
function folderHeight(folder) {
  let height = 1;
  for (const child of folder.folders) height = Math.max(height, 1 + folderHeight(child));
  return height;
}

function subtreeIds(folder, out = new Set()) {
  if (out.has(folder.id)) return out;
  out.add(folder.id);
  for (const child of folder.folders) subtreeIds(child, out);
  return out;
}

function subtreeHasAccount(folder) {
  return folder.isolated || folder.folders.some(subtreeHasAccount);
}

function accountAbove(index, folderId) {
  const seen = new Set();
  let current = index.folders.get(folderId);
  while (current && !seen.has(current.id)) {
    if (current.isolated) return current.id;
    seen.add(current.id);
    current = index.folders.get(current.parentId);
  }
  return '';
}

// Whether the folder may move under the parent ('' is the top level) of the
// shown space. `folder` is a folder view model or the id of a shown folder.
export function canMoveFolderInto(index, folder, parentId) {
  const moved = typeof folder === 'string' ? index.folders.get(folder) : folder;
  if (!moved) return false;
  if (!parentId) return true;
  const parent = index.folders.get(parentId);
  if (!parent) return false;
  if (subtreeIds(moved).has(parentId)) return false;
  if (parent.depth + folderHeight(moved) > kMaxDepth) return false;
  if (subtreeHasAccount(moved) && accountAbove(index, parentId)) return false;
  return true;
}

function nextAfter(list, id, skip) {
  const at = list.indexOf(id);
  for (let i = at + 1; at >= 0 && i < list.length; i++) if (list[i] !== skip) return list[i];
  return '';
}

function tabMove(id, folderId, beforeId, spaceId = '') {
  return { cmd: 'tab.move', id, spaceId, folderId, beforeId };
}

// Whether the dragged item lives in another space than the one shown: then
// every move names the shown space, and the browser reopens the tab there.
function elsewhere(index, item) {
  return typeof item.spaceId === 'string' && item.spaceId !== '' && item.spaceId !== index.spaceId;
}

function planTab(index, tab, target) {
  if (elsewhere(index, tab)) return planTabFromElsewhere(index, tab, target);
  const unpin = tab.pinned ? [{ cmd: 'tab.pin', id: tab.id, value: false }] : [];
  switch (target.kind) {
    case 'tab': {
      const other = index.tabs.get(target.id);
      if (!other || other.id === tab.id) return null;
      if (other.pinned) return planTab(index, tab, { kind: 'pinned', id: other.id, zone: target.zone });
      const container = index.containers.get(other.folderId) || [];
      const beforeId = target.zone === 'after' ? nextAfter(container, other.id, tab.id) : other.id;
      if (beforeId === tab.id) return null;
      if (!tab.pinned && tab.folderId === other.folderId) {
        const alreadyThere = beforeId ? nextAfter(container, tab.id, '') === beforeId : container[container.length - 1] === tab.id;
        if (alreadyThere) return null;
      }
      return [...unpin, tabMove(tab.id, other.folderId, beforeId)];
    }
    case 'folder': {
      const folder = index.folders.get(target.id);
      if (!folder) return null;
      if (!tab.pinned && tab.folderId === folder.id) return null;
      // Entering a folder unpins the tab by itself.
      return [tabMove(tab.id, folder.id, '')];
    }
    case 'pinned': {
      const pinnedIds = index.pinnedIds;
      let beforeId = '';
      if (target.id && index.tabs.has(target.id)) {
        if (target.id === tab.id) return null;
        beforeId = target.zone === 'after' ? nextAfter(pinnedIds, target.id, tab.id) : target.id;
      }
      if (beforeId === tab.id) return null;
      const pin = tab.pinned ? [] : [{ cmd: 'tab.pin', id: tab.id, value: true }];
      if (tab.pinned && !beforeId && pinnedIds[pinnedIds.length - 1] === tab.id) return null;
      if (!tab.pinned && !beforeId) return pin;
      // A pinned tab moved with no folder stays in its account, if it has one.
      return [...pin, tabMove(tab.id, '', beforeId)];
    }
    case 'end': {
      const loose = index.containers.get('') || [];
      if (!tab.pinned && !tab.folderId && loose[loose.length - 1] === tab.id) return null;
      return [...unpin, tabMove(tab.id, '', '')];
    }
    case 'space': {
      if (!target.id || target.id === index.spaceId || !index.spaceIds.includes(target.id)) return null;
      return [tabMove(tab.id, '', '', target.id)];
    }
    default:
      return null;
  }
}

// A tab from another space can land in the shown space's tree; it cannot be
// pinned on the way, since the browser opens it anew.
function planTabFromElsewhere(index, tab, target) {
  const here = index.spaceId;
  switch (target.kind) {
    case 'tab': {
      const other = index.tabs.get(target.id);
      if (!other || other.pinned) return null;
      const container = index.containers.get(other.folderId) || [];
      const beforeId = target.zone === 'after' ? nextAfter(container, other.id, tab.id) : other.id;
      return [tabMove(tab.id, other.folderId, beforeId, here)];
    }
    case 'folder':
      return index.folders.has(target.id) ? [tabMove(tab.id, target.id, '', here)] : null;
    case 'end':
      return [tabMove(tab.id, '', '', here)];
    case 'space':
      if (!index.spaceIds.includes(target.id) || target.id === tab.spaceId) return null;
      return [tabMove(tab.id, '', '', target.id)];
    default:
      return null;
  }
}

function folderMove(id, beforeId, parentId, spaceId = '') {
  const move = { cmd: 'folder.move', id, spaceId, beforeId };
  if (parentId !== undefined) move.parentId = parentId;
  return move;
}

function planFolder(index, folder, target) {
  const away = elsewhere(index, folder);
  const here = away ? index.spaceId : '';
  switch (target.kind) {
    case 'folder': {
      const other = index.folders.get(target.id);
      if (!other || other.id === folder.id) return null;
      if (target.zone === 'into') {
        if (!away && folder.parentId === other.id) return null;
        return canMoveFolderInto(index, folder, other.id) ? [folderMove(folder.id, '', other.id, here)] : null;
      }
      const parentId = other.parentId;
      if (!canMoveFolderInto(index, folder, parentId)) return null;
      const siblings = index.siblingFolders(parentId);
      const beforeId = target.zone === 'after' ? nextAfter(siblings, other.id, folder.id) : other.id;
      if (beforeId === folder.id) return null;
      if (!away && folder.parentId === parentId && nextAfter(siblings, folder.id, '') === beforeId) return null;
      return [folderMove(folder.id, beforeId, parentId, here)];
    }
    case 'tab': {
      // Dropped on a tab row: into the folder holding that tab, or to the
      // top level when the tab is loose.
      const tab = index.tabs.get(target.id);
      if (!tab || tab.pinned) return null;
      if (!tab.folderId) return planFolder(index, folder, { kind: 'end' });
      if (tab.folderId === folder.id || subtreeIds(folder).has(tab.folderId)) return null;
      return planFolder(index, folder, { kind: 'folder', id: tab.folderId, zone: 'into' });
    }
    case 'end': {
      const top = index.siblingFolders('');
      if (!away && !folder.parentId && top[top.length - 1] === folder.id) return null;
      return [folderMove(folder.id, '', '', here)];
    }
    case 'space': {
      const own = away ? folder.spaceId : index.spaceId;
      if (!target.id || target.id === own || !index.spaceIds.includes(target.id)) return null;
      return [folderMove(folder.id, '', undefined, target.id)];
    }
    default:
      return null;
  }
}

function planSpace(index, spaceId, target) {
  if (target.kind !== 'space' || !index.spaceIds.includes(target.id) || target.id === spaceId) return null;
  const beforeId = target.zone === 'after' ? nextAfter(index.spaceIds, target.id, spaceId) : target.id;
  if (beforeId === spaceId) return null;
  if (nextAfter(index.spaceIds, spaceId, '') === beforeId && beforeId) return null;
  if (!beforeId && index.spaceIds[index.spaceIds.length - 1] === spaceId) return null;
  return [{ cmd: 'space.move', id: spaceId, beforeId }];
}

// `source.item` is the dragged tab's or folder's view model as it was when
// the drag began; it is used when the item is not among the shown ones (the
// user switched spaces while dragging).
export function planDrop(index, source, target) {
  if (!source || !target) return null;
  if (source.kind === 'tab') {
    const tab = index.tabs.get(source.id) || (source.item && source.item.id === source.id ? source.item : null);
    return tab ? planTab(index, tab, target) : null;
  }
  if (source.kind === 'folder') {
    const folder = index.folders.get(source.id) || (source.item && source.item.id === source.id ? source.item : null);
    return folder ? planFolder(index, folder, target) : null;
  }
  if (source.kind === 'space') return planSpace(index, source.id, target);
  return null;
}

// Which part of a row the pointer is over. Folders accept tabs anywhere
// (into) and folders in three bands; tabs and spaces split in halves.
export function dropZone(targetKind, sourceKind, offset, size) {
  const fraction = size > 0 ? offset / size : 0.5;
  if (targetKind === 'folder') {
    if (sourceKind === 'tab') return 'into';
    if (fraction < 0.25) return 'before';
    if (fraction > 0.75) return 'after';
    return 'into';
  }
  if (targetKind === 'space' && sourceKind !== 'space') return 'into';
  return fraction < 0.5 ? 'before' : 'after';
}
