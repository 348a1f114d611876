// State document → what the sheets show and send: the route choices of a
// space or folder, the records a sheet edits, the wording of a confirmation
// and the commands a form turns into. Pure, so node tests it.

import { arr, bool, isHexColor, num, obj, str } from './values.js';

export const kSpaceIcons = ['house', 'work', 'code', 'book', 'cart', 'heart', 'star', 'chat', 'music', 'game', 'globe', 'flask'];

// The modes the sheet page draws; any other is closed at once, since its
// page does not exist yet.
export const kSheetModes = ['space', 'folder', 'confirm', 'switch', 'find', 'welcome', 'settings', 'library', 'openwith', 'openapp', 'extension'];

// The actions a confirmation carries out.
export const kConfirmActions = ['deleteSpace', 'deleteAccount', 'deleteGroup', 'clearAccount', 'clearNodes'];

export function paletteOf(state) {
  const palette = arr(obj(state).palette).filter(isHexColor);
  return palette.length ? palette : ['#6E7BF2'];
}

export function findSpace(state, id) {
  return arr(obj(state).spaces).find((s) => s && s.id === id) || null;
}

export function findFolder(state, id) {
  return arr(obj(state).folders).find((f) => f && f.id === id) || null;
}

// The space the sheet works in: the one named, else the active one.
export function targetSpaceId(state, payload) {
  const doc = obj(state);
  const named = str(obj(payload).spaceId);
  if (named && findSpace(doc, named)) return named;
  return str(doc.activeSpaceId);
}

// What a new or edited folder sheet starts from.
export function folderDraft(state, payload) {
  const p = obj(payload);
  const folder = findFolder(state, str(p.folderId));
  if (folder) {
    return {
      editing: true, id: folder.id, isolated: bool(folder.isolated), name: str(folder.name),
      color: isHexColor(folder.color) ? folder.color : '', proxy: str(folder.proxy), spaceId: str(folder.spaceId),
    };
  }
  const parent = findFolder(state, str(p.parentId));
  const tab = arr(obj(state).tabs).find((t) => t && t.id === str(p.tabId || p.openTabId));
  const spaceId = parent ? str(parent.spaceId) : tab ? str(tab.spaceId) : targetSpaceId(state, p);
  return {
    editing: false, id: '', isolated: str(p.kind) === 'account', name: '', color: '', proxy: '', spaceId,
    parentId: parent ? parent.id : '',
  };
}

// The request that creates the folder a new-folder sheet describes.
export function folderCreateRequest(draft, payload) {
  const p = obj(payload);
  const request = {
    spaceId: draft.spaceId, name: draft.name.trim(), isolated: draft.isolated, color: draft.color,
    proxy: draft.proxy, parentId: draft.parentId || '',
  };
  // A group made from a tab takes that tab in; an account made from a tab
  // opens the tab's page in the account.
  if (str(p.tabId)) request.tabIds = [str(p.tabId)];
  if (str(p.openTabId)) request.openTabId = str(p.openTabId);
  if (str(p.openUrl)) request.openUrl = str(p.openUrl);
  return request;
}

const kClearAllNodes = 'proxy.nodeClear';

// The wording and the command of a confirmation, or null when the action
// names nothing that exists (it was deleted meanwhile).
export function confirmPlan(state, payload) {
  const p = obj(payload);
  const action = str(p.action);
  if (action === 'deleteSpace') {
    const space = findSpace(state, str(p.spaceId));
    if (!space || arr(obj(state).spaces).length < 2) return null;
    return {
      titleKey: 'confirm.deleteSpaceTitle', messageKey: 'confirm.deleteSpaceText', buttonKey: 'confirm.delete',
      args: { name: str(space.name), count: num(space.tabCount) },
      command: { cmd: 'space.delete', id: space.id },
    };
  }
  if (action === 'clearAccount') {
    const folder = findFolder(state, str(p.folderId));
    if (!folder || !bool(folder.isolated)) return null;
    return {
      titleKey: 'confirm.clearAccountTitle', messageKey: 'confirm.clearAccountText', buttonKey: 'confirm.clear',
      args: { name: str(folder.name), count: num(folder.tabCount) },
      command: { cmd: 'data.clear', spaceId: folder.id, range: 'all', history: false, cookies: true, cache: true },
    };
  }
  if (action === 'clearNodes') {
    const count = arr(obj(obj(state).proxy).nodes).filter((n) => n && typeof n.id === 'string' && n.id).length;
    if (!count) return null;
    return {
      titleKey: 'confirm.clearNodesTitle', messageKey: 'confirm.clearNodesText', buttonKey: 'confirm.removeAll',
      // An empty subscription id clears every node.
      args: { count }, command: { cmd: kClearAllNodes, subscriptionId: '' },
    };
  }
  if (action === 'deleteAccount' || action === 'deleteGroup') {
    const folder = findFolder(state, str(p.folderId));
    if (!folder) return null;
    const account = action === 'deleteAccount';
    return {
      titleKey: account ? 'confirm.deleteAccountTitle' : 'confirm.deleteGroupTitle',
      messageKey: account ? 'confirm.deleteAccountText' : 'confirm.deleteGroupText',
      buttonKey: 'confirm.delete',
      args: { name: str(folder.name), count: num(folder.tabCount) },
      command: { cmd: 'folder.delete', id: folder.id, closeTabs: true },
    };
  }
  return null;
}

// The find bar's count: "3 of 12", "No results", or nothing before a search.
export function findCountText(result, text, t) {
  if (!text) return '';
  const count = num(obj(result).count, -1);
  if (count < 0) return '';
  if (count === 0) return t('find.none');
  return t('find.count', { active: Math.max(1, num(obj(result).active, 1)), count });
}

// A byte count as people read it: "512 B", "1.5 KB", "20 MB".
export function formatBytes(bytes) {
  const n = Math.max(0, num(bytes));
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = unit === 0 || value >= 10 ? 0 : 1;
  return `${value.toFixed(digits)} ${units[unit]}`;
}

// The rows of the downloads list, newest first as the browser keeps them:
// what each shows and which actions it offers.
export function downloadRows(state) {
  return arr(obj(state).downloads).filter((d) => d && num(d.id) > 0).map((d) => {
    const stateName = str(d.state);
    const running = stateName === 'in_progress';
    const total = num(d.total);
    const received = Math.max(0, num(d.received));
    const fraction = running && total > 0 ? Math.min(1, received / total) : stateName === 'complete' ? 1 : -1;
    let detailKey = 'downloads.failed';
    let args = {};
    if (running) {
      detailKey = total > 0 ? 'downloads.progress' : 'downloads.progressUnknown';
      args = { received: formatBytes(received), total: formatBytes(total), speed: formatBytes(num(d.speed)) };
    } else if (stateName === 'complete') {
      detailKey = 'downloads.done';
      args = { size: formatBytes(total > 0 ? total : received) };
    } else if (stateName === 'canceled') {
      detailKey = 'downloads.canceled';
    }
    const hasPath = str(d.path) !== '';
    const actions = running ? ['cancel'] : stateName === 'complete' && hasPath ? ['open', 'reveal'] : [];
    return { id: num(d.id), name: str(d.name) || str(d.path), state: stateName, running, fraction, detailKey, args, actions };
  });
}

// The sessions a link from another application can open in: every space,
// and every account folder under its space's name.
export function openWithChoices(state) {
  const doc = obj(state);
  const spaces = arr(doc.spaces).filter((s) => s && typeof s.id === 'string' && s.id);
  const choices = [];
  for (const space of spaces) {
    choices.push({ id: space.id, kind: 'space', label: str(space.name), color: str(space.color), active: space.id === str(doc.activeSpaceId) });
    for (const folder of arr(doc.folders)) {
      if (!folder || !bool(folder.isolated) || folder.spaceId !== space.id || typeof folder.id !== 'string') continue;
      choices.push({ id: folder.id, kind: 'account', label: str(folder.name), space: str(space.name), color: str(folder.color) || str(space.color), active: false });
    }
  }
  return choices;
}

// The line that tells how an install ended: the extension's name on
// success; on failure the page's own text for the result's code, else the
// message the browser wrote, else a plain "could not be installed".
export function extensionResultText(result, t) {
  const r = obj(result);
  if (bool(r.ok)) return t('extensionSheet.installed', { name: str(r.name) || str(obj(r.params).name) });
  const code = str(r.code);
  // A key the page has no text for comes back as itself.
  if (code && t(code) !== code) return t(code, obj(r.params));
  return str(r.message) || t('extensionSheet.failed');
}

// What the extension sheet shows: the offer with its Install command, then
// "Installing…" while it runs ("busy"), then the result the command
// answered (or the one an adoption brought). The offers: a store page's
// install button ("store"), a downloaded package ("file"), or a store
// install that already ran ("adopted"). Null for one it cannot make, which
// the page closes at once.
export function extensionSheetPlan(payload, outcome, t) {
  const p = obj(payload);
  const action = str(p.action);
  let result = outcome && typeof outcome === 'object' ? outcome : null;
  let offer = null;
  if (action === 'store' && str(p.url)) {
    offer = { titleKey: 'extensionSheet.storeTitle', textKey: 'extensionSheet.storeText', subject: str(p.url),
      command: { cmd: 'ext.install', input: str(p.url) } };
  } else if (action === 'file' && str(p.path)) {
    const file = str(p.file) || str(p.path).split('/').pop();
    offer = { titleKey: 'extensionSheet.fileTitle', textKey: 'extensionSheet.fileText', subject: file,
      command: { cmd: 'ext.installFile', path: str(p.path) } };
  } else if (action === 'adopted') {
    result = obj(p.result);
  } else {
    return null;
  }
  if (result) {
    const ok = bool(result.ok);
    return { phase: 'done', ok, title: t(ok ? 'extensionSheet.doneTitle' : 'extensionSheet.failedTitle'),
      text: extensionResultText(result, t), subject: offer ? offer.subject : '', command: null };
  }
  if (outcome === 'busy') {
    return { phase: 'busy', ok: false, title: t(offer.titleKey), text: t('extensionSheet.installing'), subject: offer.subject, command: null };
  }
  return { phase: 'offer', ok: false, title: t(offer.titleKey), text: t(offer.textKey), subject: offer.subject, command: offer.command };
}
