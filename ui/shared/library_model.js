// State document and history answers → what the library sheet shows: its
// tabs, the bookmarks matching a search, the history request and its rows
// grouped by day. Pure, so node tests it.
import { arr, num, obj, str } from './values.js';

export const kLibraryTabs = ['bookmarks', 'history', 'downloads'];
export const kHistoryRanges = ['hour', 'day', 'week', 'all'];
// The most history rows one search shows.
export const kHistoryLimit = 500;

// The draft of a library sheet: the tab asked for, else bookmarks; the
// history scope starts at the active space.
export function libraryDraft(payload, state) {
  const asked = str(obj(payload).tab);
  return {
    tab: kLibraryTabs.includes(asked) ? asked : kLibraryTabs[0],
    query: '',
    scope: str(obj(state).activeSpaceId),
    range: 'hour',
    entries: null,
  };
}

function matches(text, query) {
  return text.toLowerCase().includes(query);
}

// The bookmarks whose title or address holds the query (any letter case),
// in their own order.
export function bookmarkRows(state, query) {
  const q = str(query).trim().toLowerCase();
  return arr(obj(state).bookmarks)
    .filter((b) => b && typeof b.id === 'string' && typeof b.url === 'string')
    .filter((b) => !q || matches(str(b.title), q) || matches(b.url, q))
    .map((b) => ({ id: b.id, url: b.url, title: str(b.title) || str(b.host) || b.url, host: str(b.host), favicon: str(b.favicon) }));
}

// The "history.search" request of the history tab; an empty scope means
// every space.
export function historyRequest(query, scope) {
  return { query: str(query).trim(), spaceId: str(scope), limit: kHistoryLimit };
}

// Local midnight of the day holding `seconds`.
function dayStart(seconds) {
  const d = new Date(seconds * 1000);
  d.setHours(0, 0, 0, 0);
  return d.getTime() / 1000;
}

// History entries (newest first) as day groups: { day: 'today' |
// 'yesterday' | midnight in seconds, rows }.
export function historyGroups(entries, nowSeconds) {
  const today = dayStart(nowSeconds);
  const yesterday = dayStart(today - 1);
  const groups = [];
  for (const e of arr(entries)) {
    if (!e || typeof e.url !== 'string') continue;
    const time = num(e.time);
    const start = dayStart(time);
    const day = start === today ? 'today' : start === yesterday ? 'yesterday' : start;
    if (!groups.length || groups[groups.length - 1].day !== day) groups.push({ day, rows: [] });
    groups[groups.length - 1].rows.push({
      url: e.url, title: str(e.title) || str(e.host) || e.url, host: str(e.host), spaceId: str(e.spaceId), time,
    });
  }
  return groups;
}

// The history clearing request of the library's choices.
export function clearHistoryRequest(scope, range) {
  return { spaceId: str(scope), range: kHistoryRanges.includes(range) ? range : 'hour', history: true, cookies: false, cache: false };
}

// The address a bookmark added by hand gets: a web address as typed, or a
// host with "https://" put before it; '' for anything else (blanks inside,
// other schemes, no host), so no script or local file becomes a bookmark.
export function bookmarkAddress(text) {
  const typed = str(text).trim();
  if (!typed || /\s/.test(typed)) return '';
  const hasScheme = /^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(typed) && !/^[^/:]+:\d+(?:[/?#]|$)/.test(typed);
  const candidate = hasScheme ? typed : `https://${typed}`;
  let url;
  try {
    url = new URL(candidate);
  } catch (_) {
    return '';
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return '';
  if (!url.hostname || (!hasScheme && !url.hostname.includes('.') && url.hostname !== 'localhost')) return '';
  return url.href;
}
