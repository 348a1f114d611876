import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  bookmarkAddress, bookmarkRows, clearHistoryRequest, historyGroups, historyRequest, kHistoryLimit, libraryDraft,
} from '../../ui/shared/library_model.js';

test('the library opens on the tab asked for, else bookmarks, scoped to the active space', () => {
  assert.equal(libraryDraft({ tab: 'history' }, { activeSpaceId: 's1' }).tab, 'history');
  assert.equal(libraryDraft({ tab: 'trash' }, {}).tab, 'bookmarks');
  assert.equal(libraryDraft(null, { activeSpaceId: 's1' }).scope, 's1');
});

test('bookmark search matches title or address in any letter case and keeps the order', () => {
  const state = { bookmarks: [
    { id: 'b1', url: 'https://news.example/', title: 'Morning News', host: 'news.example' },
    { id: 'b2', url: 'https://mail.example/inbox', title: '', host: 'mail.example' },
    { id: 'b3', url: 'https://docs.example/', title: 'Docs' },
    { id: 7, url: 'https://broken.example/' },
  ] };
  assert.deepEqual(bookmarkRows(state, '').map((r) => r.id), ['b1', 'b2', 'b3']);
  assert.deepEqual(bookmarkRows(state, '  NEWS ').map((r) => r.id), ['b1']);
  assert.deepEqual(bookmarkRows(state, 'inbox').map((r) => r.id), ['b2']);
  assert.equal(bookmarkRows(state, 'mail')[0].title, 'mail.example', 'an untitled bookmark shows its host');
});

test('history requests and clearing requests carry what the browser reads', () => {
  assert.deepEqual(historyRequest(' cats ', 's1'), { query: 'cats', spaceId: 's1', limit: kHistoryLimit });
  assert.deepEqual(clearHistoryRequest('', 'week'), { spaceId: '', range: 'week', history: true, cookies: false, cache: false });
  assert.equal(clearHistoryRequest('s1', 'decade').range, 'hour');
});

test('history rows are grouped by local day, newest first as given', () => {
  const now = new Date(2026, 5, 10, 12, 0, 0).getTime() / 1000;
  const at = (d, h) => new Date(2026, 5, d, h, 0, 0).getTime() / 1000;
  const groups = historyGroups([
    { url: 'https://a.example/', title: 'A', time: at(10, 11) },
    { url: 'https://b.example/', title: '', host: 'b.example', time: at(10, 0) },
    { url: 'https://c.example/', title: 'C', time: at(9, 23) },
    { url: 'https://d.example/', title: 'D', time: at(3, 8) },
    { title: 'no address' },
  ], now);
  assert.deepEqual(groups.map((g) => g.day), ['today', 'yesterday', new Date(2026, 5, 3).getTime() / 1000]);
  assert.deepEqual(groups[0].rows.map((r) => r.title), ['A', 'b.example']);
});

test('a bookmark added by hand keeps a web address and refuses anything else', () => {
  const cases = [
    ['https://a.example/x?y=1', 'https://a.example/x?y=1'],
    ['  example.com  ', 'https://example.com/'],
    ['example.com:8080/path', 'https://example.com:8080/path'],
    ['localhost:3000', 'https://localhost:3000/'],
    ['http://127.0.0.1:9/', 'http://127.0.0.1:9/'],
    ['', ''], ['two words.com', ''], ['javascript:alert(1)', ''], ['file:///etc/passwd', ''],
    ['data:text/html,x', ''], ['intranet', ''], ['https://', ''],
  ];
  for (const [typed, stored] of cases) assert.equal(bookmarkAddress(typed), stored, typed);
});
