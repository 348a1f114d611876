// State document → the toolbar's view model.

import { arr, bool, isHexColor, localImage, num, obj, str } from './values.js';
import { routeBadge } from './route.js';
import { restingText, securityOf } from './omnibox.js';
import { updateHint } from './updates_model.js';

export function downloadSummary(downloads) {
  let running = 0;
  let received = 0;
  let total = 0;
  let finished = 0;
  for (const entry of arr(downloads)) {
    const state = str(entry && entry.state);
    if (state === 'in_progress') {
      running++;
      if (num(entry.total) > 0) {
        received += Math.max(0, num(entry.received));
        total += num(entry.total);
      }
    } else if (state === 'complete') {
      finished++;
    }
  }
  return {
    running,
    finished,
    count: arr(downloads).length,
    // -1 while sizes are unknown, so the ring spins instead of lying.
    fraction: running && total > 0 ? Math.min(1, received / total) : running ? -1 : 0,
  };
}

function routeTarget(active) {
  const route = obj(active.proxy);
  // An account folder's route is a folder's route too: the badge shows it,
  // so the picker behind the badge changes it.
  const kind = str(route.sourceKind);
  if ((kind === 'folder' || kind === 'account') && str(route.sourceId)) return { folderId: str(route.sourceId) };
  return { spaceId: str(active.spaceId) };
}

export function buildToolbar(state, language = 'en') {
  const doc = obj(state);
  const active = obj(doc.active);
  const hasTab = typeof active.id === 'string' && active.id !== '';
  const settings = obj(doc.settings);
  const folders = arr(doc.folders);
  const spaces = arr(doc.spaces);
  const session = str(active.session);
  const account = folders.find((f) => f && f.id === session && bool(f.isolated));
  const space = spaces.find((s) => s && s.id === str(active.spaceId)) || spaces.find((s) => s && s.id === str(doc.activeSpaceId));
  const update = obj(doc.update);
  return {
    hasTab,
    tabId: str(active.id),
    canBack: bool(active.canBack),
    canForward: bool(active.canForward),
    loading: bool(active.loading),
    progress: Math.max(0, Math.min(1, num(active.progress, 1))),
    newtab: !hasTab || bool(active.newtab),
    url: str(active.url),
    host: str(active.host),
    resting: restingText(hasTab ? active : null),
    security: securityOf(hasTab ? active : null),
    bookmarked: str(active.bookmarkId) !== '',
    canBookmark: hasTab && !bool(active.newtab) && /^https?:\/\//.test(str(active.url)),
    zoom: num(active.zoom, 100),
    route: hasTab ? routeBadge(active.proxy, { inherited: true, direct: true }) : null,
    // What the route picker behind the badge changes: the tab's folder when
    // the route in force is that folder's own, else the tab's space.
    routeTarget: hasTab ? routeTarget(active) : null,
    // Whose exit the address check measures: the active tab's network
    // context, named by its space and folder as the browser resolves them.
    exitContext: hasTab
      ? { spaceId: str(active.spaceId), folderId: str(active.folderId), key: str(active.networkContext) || str(active.spaceId) }
      : null,
    login: account
      ? { id: account.id, name: str(account.name), color: isHexColor(account.color) ? account.color : '', account: true }
      : space
        ? { id: space.id, name: str(space.name), color: isHexColor(space.color) ? space.color : '', account: false }
        : null,
    downloads: downloadSummary(doc.downloads),
    sidebarVisible: bool(settings.sidebarVisible, true),
    updateReady: ['available', 'ready'].includes(str(update.state)),
    updateHint: updateHint(update, language),
    webDark: str(active.webDark, 'na'),
    installableExtension: hasTab ? str(active.installableExtension) : '',
    extensions: toolbarExtensions(doc.extensions, true),
    overflowExtensions: toolbarExtensions(doc.extensions, false),
  };
}

// The enabled extensions pinned to the toolbar (or, with `pinned` false, the
// rest, which the overflow tray shows), with what their action API set.
export function toolbarExtensions(extensions, pinned) {
  return arr(extensions)
    .filter((e) => e && typeof e.id === 'string' && bool(e.enabled) && bool(e.pinned) === pinned)
    .map((e) => ({
      id: e.id, name: str(e.title) || str(e.name), icon: localImage(str(e.icon)), popup: bool(e.popup),
      badge: str(e.badge).slice(0, 4), badgeColor: str(e.badgeColor, '#d93025'),
    }));
}
