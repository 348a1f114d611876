import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildNewTab } from '../../ui/shared/newtab_model.js';
import { buildSuggestions, historyQuery, moveSelection } from '../../ui/shared/suggest_model.js';
import { fixtureNewTab, fixtureState } from './fixture.mjs';

test('the new-tab page shows at most eight web shortcuts of its space', () => {
  const data = fixtureNewTab();
  data.shortcuts = [];
  for (let i = 0; i < 10; i++) data.shortcuts.push({ title: '', url: `https://site${i}.test/`, favicon: `https://site${i}.test/f.ico` });
  data.shortcuts.splice(3, 0, { title: 'Script', url: 'javascript:alert(1)', favicon: '' });
  const vm = buildNewTab(data);
  assert.equal(vm.shortcuts.length, 8);
  assert.ok(vm.shortcuts.every((s) => s.url.startsWith('https://')), 'only web addresses become links');
  assert.equal(vm.shortcuts[0].title, 'site0.test', 'an untitled shortcut shows its host');
  assert.equal(vm.shortcuts[0].favicon, '', 'web favicons are not loaded');
  assert.equal(vm.spaceName, 'Personal');
  assert.equal(vm.account, false);
});

test('an account\u2019s new-tab page names the account and its space', () => {
  const vm = buildNewTab({ space: { name: 'Shopping', color: '#E36397', icon: '', account: true, spaceName: 'Personal' },
    appearance: 'weird', showShortcuts: false });
  assert.equal(vm.account, true);
  assert.equal(vm.accountSpace, 'Personal');
  assert.equal(vm.color, '#E36397');
  assert.equal(vm.appearance, 'system');
  assert.equal(vm.showShortcuts, false);
  assert.deepEqual(buildNewTab(undefined).shortcuts, []);
});

test('suggestions: the typed text first, then matching tabs of the space and bookmarks', () => {
  const state = fixtureState();
  const items = buildSuggestions(state, 'wiki');
  assert.deepEqual(items.map((i) => i.kind), ['search', 'tab']);
  assert.equal(items[1].id, 't-read2');
  const pulls = buildSuggestions(state, 'pull');
  assert.equal(pulls.some((i) => i.kind === 'tab' && i.id === 't-gh'), false, 'the active tab is not offered');
  assert.equal(pulls.some((i) => i.kind === 'bookmark' && i.id === 'b-1'), true);
  assert.equal(buildSuggestions(state, 'example.com')[0].kind, 'url');
  assert.deepEqual(buildSuggestions(state, '  '), []);
  assert.equal(buildSuggestions(state, 'e').length <= 8, true);
});

test('selection wraps around the list', () => {
  assert.equal(moveSelection(0, 3, -1), 2);
  assert.equal(moveSelection(2, 3, 1), 0);
  assert.equal(moveSelection(5, 0, 1), 0);
});

test('suggestions: history pages follow tabs and bookmarks, each address once, prefix matches first', () => {
  const state = fixtureState();
  const tab = state.tabs.find((t) => t.id !== state.activeTabId && t.spaceId === state.activeSpaceId && !t.newtab);
  const history = [
    { url: 'https://blog.test/a-page', title: 'About a page', host: 'blog.test', visits: 9 },
    { url: 'https://site.test/a', title: 'Page A', host: 'site.test', visits: 1 },
    { url: 'https://other.test/', title: 'Unrelated', host: 'other.test', visits: 3 },
  ];
  const items = buildSuggestions(state, 'pag', history);
  const pages = items.filter((i) => i.kind === 'history');
  assert.deepEqual(pages.map((i) => i.title), ['Page A', 'About a page'], 'a title beginning with the text ranks first');
  assert.equal(pages[0].input, 'https://site.test/a');
  const withTab = buildSuggestions(state, tab.title.slice(0, 3), [{ url: tab.url, title: tab.title, host: '', visits: 2 }]);
  assert.equal(withTab.filter((i) => i.input === tab.url).length, 1, 'an open tab is not offered again from history');
  const many = Array.from({ length: 30 }, (_, i) => ({ url: `https://p${i}.test/`, title: `Page ${i}`, host: `p${i}.test`, visits: 1 }));
  assert.equal(buildSuggestions(state, 'page', many).length, 8);
  assert.equal(historyQuery(state, '  '), null);
  assert.deepEqual(historyQuery(state, ' pag '), { query: 'pag', spaceId: state.activeSpaceId, limit: 24 });
});
