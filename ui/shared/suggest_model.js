// The omnibox suggestion list: what typed text offers. The first row opens
// the text itself (an address, or a search with the chosen engine); then
// come the matching open tabs of the active space (switching to one beats
// opening it twice), the bookmarks, and the pages of the space's history,
// each address once.

import { resolveUserInput } from './input.js';
import { arr, num, obj, str } from './values.js';

export const kMaxSuggestions = 8;
// How many history entries the list asks the browser for per query.
export const kHistoryLimit = 24;
const kMarker = '\u0000%s';

export function looksLikeAddress(text) {
  const resolved = resolveUserInput(text, kMarker);
  return resolved !== '' && !resolved.startsWith('\u0000');
}

function matches(needle, ...fields) {
  return fields.some((field) => str(field).toLocaleLowerCase().includes(needle));
}

// Pages the user reaches often, and whose title or host begins with what
// they type, come first among the history rows.
function historyRank(entry, needle) {
  const title = str(entry.title).toLocaleLowerCase();
  const host = str(entry.host).toLocaleLowerCase();
  const prefix = title.startsWith(needle) || host.startsWith(needle) || host.startsWith(`www.${needle}`) ? 1 : 0;
  return prefix * 1000 + Math.min(num(entry.visits), 999);
}

// The request for the history rows of `text`, or null when there is none
// to make.
export function historyQuery(state, text) {
  const input = str(text).trim();
  if (!input) return null;
  return { query: input, spaceId: str(obj(state).activeSpaceId), limit: kHistoryLimit };
}

export function buildSuggestions(state, text, history = []) {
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
  // The browser answers newest first; a stable sort keeps that order among
  // equals.
  const pages = arr(history)
    .filter((entry) => entry && str(entry.url) && matches(needle, entry.title, entry.url))
    .map((entry, order) => ({ entry, order, rank: historyRank(entry, needle) }))
    .sort((a, b) => b.rank - a.rank || a.order - b.order);
  for (const { entry } of pages) {
    if (items.length >= kMaxSuggestions) break;
    const url = str(entry.url);
    if (seenUrls.has(url)) continue;
    seenUrls.add(url);
    items.push({ kind: 'history', id: url, title: str(entry.title) || str(entry.host) || url, host: str(entry.host), input: url });
  }
  return items;
}

export function moveSelection(selected, count, delta) {
  if (count <= 0) return 0;
  return (((selected + delta) % count) + count) % count;
}
