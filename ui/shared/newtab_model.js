// The new-tab page's data (window.__ZELTO_NEWTAB__, one document per space
// or account) → what the page draws.

import { arr, bool, isHexColor, localImage, monogram, monogramSource, obj, str } from './values.js';
import { displayHost } from './input.js';

export const kMaxShortcuts = 8;

export function buildNewTab(data) {
  const doc = obj(data);
  const space = obj(doc.space);
  const account = bool(space.account);
  const shortcuts = arr(doc.shortcuts)
    .filter((s) => s && typeof s.url === 'string' && /^https?:\/\//i.test(s.url))
    .slice(0, kMaxShortcuts)
    .map((s) => {
      const host = displayHost(s.url);
      return {
        title: str(s.title) || host,
        url: s.url,
        host,
        favicon: localImage(str(s.favicon), []),
        monogram: monogram(monogramSource(host, str(s.title))),
      };
    });
  return {
    spaceName: str(space.name),
    spaceIcon: str(space.icon),
    account,
    accountSpace: account ? str(space.spaceName) : '',
    color: isHexColor(space.color) ? space.color : '',
    searchName: str(doc.searchName),
    searchUrl: str(doc.searchUrl),
    showShortcuts: bool(doc.showShortcuts, true),
    shortcuts,
    appearance: ['light', 'dark', 'system'].includes(doc.appearance) ? doc.appearance : 'system',
    theme: str(doc.theme, 'plain'),
    wallpaper: str(doc.wallpaper, 'theme'),
  };
}
