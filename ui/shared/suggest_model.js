// The omnibox suggestion list: what typed text offers. The first row opens
// the text itself (an address or a search); matching open tabs of the
// active space and bookmarks follow.

import { resolveUserInput } from './input.js';
import { arr, obj, str } from './values.js';

export const kMaxSuggestions = 8;
const kMarker = '\u0000%s';

export function looksLikeAddress(text) {
  const resolved = resolveUserInput(text, kMarker);
  return resolved !== '' && !resolved.startsWith('\u0000');
}

function matches(needle, ...fields) {
  return fields.some((field) => str(field).toLocaleLowerCase().includes(needle));
}

export function buildSuggestions(state, text) {
  const input = str(text).trim();
  if (!input) return [];
  const doc = obj(state);
  const items = [{ kind: looksLikeAddress(input) ? 'url' : 'search', input }];
  const needle = input.toLocaleLowerCase();
  const seenUrls = new Set();
  for (const tab of arr(doc.tabs)) {
    if (items.length >= kMaxSuggestions) break;
    if (!tab || tab.spaceId !== doc.activeSpaceId || tab.newtab || tab.id === doc.activeTabId) continue;
    if (!matches(needle, tab.title, tab.url)) continue;
    seenUrls.add(str(tab.url));
    items.push({ kind: 'tab', id: str(tab.id), title: str(tab.title) || str(tab.host), host: str(tab.host), input: str(tab.url) });
  }
  for (const bookmark of arr(doc.bookmarks)) {
    if (items.length >= kMaxSuggestions) break;
    if (!bookmark || seenUrls.has(str(bookmark.url)) || !matches(needle, bookmark.title, bookmark.url)) continue;
    seenUrls.add(str(bookmark.url));
    items.push({ kind: 'bookmark', id: str(bookmark.id), title: str(bookmark.title) || str(bookmark.host), host: str(bookmark.host), input: str(bookmark.url) });
  }
  return items;
}

export function moveSelection(selected, count, delta) {
  if (count <= 0) return 0;
  return (((selected + delta) % count) + count) % count;
}
