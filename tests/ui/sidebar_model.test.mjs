import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildSidebar, menuRequest, sidebarInputs, treeTabStop, visibleRows } from '../../ui/shared/sidebar_model.js';
import { sameJson } from '../../ui/shared/values.js';
import { fixtureState } from './fixture.mjs';

const ids = (list) => list.map((item) => item.id);

test('the active space shows its pinned tabs, folder tree and loose tabs in document order', () => {
  const model = buildSidebar(fixtureState());
  assert.equal(model.space.id, 's-home');
  assert.deepEqual(ids(model.pinned), ['t-mail', 't-cal', 't-shoppin']);
  assert.deepEqual(ids(model.folders), ['f-shop', 'f-read', 'f-alt']);
  const shop = model.folders[0];
  assert.deepEqual(ids(shop.folders), ['f-wish']);
  assert.deepEqual(ids(shop.folders[0].tabs), ['t-wish1']);
  assert.deepEqual(ids(shop.tabs), ['t-shop1']);
  assert.deepEqual(ids(model.loose), ['t-gh', 't-news', 't-new']);
  // Tabs and folders of other spaces stay out.
  assert.ok(!model.folders.some((f) => f.id === 'f-ops'));
});

test('accounts colour their tabs, also through a plain folder inside them', () => {
  const model = buildSidebar(fixtureState());
  const wish = model.folders[0].folders[0];
  assert.equal(wish.accountColor, '#E36397');
  assert.equal(wish.tabs[0].accountColor, '#E36397');
  assert.equal(wish.tabs[0].accountName, 'Shopping');
  assert.equal(model.pinned[2].accountColor, '#E36397', 'a pinned tab kept in an account is marked too');
  assert.equal(model.loose[0].accountColor, '');
});

test('route badges: own routes on folders, inherited ones only on spaces, blocked everywhere', () => {
  const model = buildSidebar(fixtureState());
  const [shop, read, alt] = model.folders;
  assert.equal(shop.route.kind, 'node');
  assert.equal(shop.route.name, 'Tokyo 02');
  assert.equal(shop.folders[0].route, null, 'an inherited route is not repeated on the child folder');
  assert.equal(read.route, null, 'direct routes need no badge');
  assert.equal(alt.route.kind, 'auto');
  const lab = model.spaces.find((s) => s.id === 's-lab');
  assert.equal(lab.route.kind, 'blocked');
  assert.equal(model.spaces.find((s) => s.id === 's-work').route.name, 'US West');
});

test('tab states and titles', () => {
  const state = fixtureState();
  state.tabs.push({ id: 't-x', spaceId: 's-home', folderId: 'f-gone', title: '', url: 'https://x.test/', host: 'x.test',
    favicon: 'https://x.test/favicon.ico', pinned: false, newtab: false, sleeping: true, loading: false });
  state.tabs.push({ id: 't-y', spaceId: 's-home', folderId: '', title: 'Y', url: 'https://y.test/', host: 'y.test',
    favicon: 'data:image/png;base64,AAAA', pinned: false, newtab: false, sleeping: false, loading: false });
  const model = buildSidebar(state);
  const gh = model.loose.find((t) => t.id === 't-gh');
  assert.equal(gh.active, true);
  assert.equal(gh.loading, true);
  const orphan = model.loose.find((t) => t.id === 't-x');
  assert.ok(orphan, 'a tab whose folder is unknown is shown loose rather than lost');
  assert.equal(orphan.title, 'x.test', 'an untitled tab shows its host');
  assert.equal(orphan.favicon, '', 'web favicons are not loaded by the UI pages');
  assert.equal(orphan.monogram.letter, 'X');
  assert.equal(model.loose.find((t) => t.id === 't-y').favicon, 'data:image/png;base64,AAAA');
});

test('switching spaces switches the tab list', () => {
  const state = fixtureState();
  state.activeSpaceId = 's-work';
  const model = buildSidebar(state);
  assert.equal(model.space.id, 's-work');
  assert.deepEqual(ids(model.folders), ['f-ops']);
  assert.deepEqual(ids(model.folders[0].tabs), ['t-w1']);
  assert.deepEqual(ids(model.loose), ['t-w2']);
  assert.deepEqual(model.spaces.map((s) => s.active), [false, true, false]);
});

test('a broken or empty document gives an empty sidebar, not an exception', () => {
  for (const doc of [null, undefined, 42, 'x', [], {}, { spaces: 'no', tabs: {}, folders: [null, 3] }]) {
    const model = buildSidebar(doc);
    assert.equal(model.space, null);
    assert.deepEqual(model.pinned, []);
    assert.deepEqual(model.folders, []);
    assert.deepEqual(visibleRows(model), []);
  }
  const unknownActive = buildSidebar({ ...fixtureState(), activeSpaceId: 'nope', selectedFolderId: 'f-ops' });
  assert.equal(unknownActive.space.id, 's-home', 'falls back to the first space');
  assert.equal(unknownActive.selectedFolderId, '', 'a selection outside the shown space is dropped');
});

test('keyboard rows skip the contents of collapsed folders', () => {
  const rows = visibleRows(buildSidebar(fixtureState())).map((r) => `${r.type}:${r.id}`);
  assert.deepEqual(rows, [
    'tab:t-mail', 'tab:t-cal', 'tab:t-shoppin',
    'folder:f-shop', 'folder:f-wish', 'tab:t-wish1', 'tab:t-shop1',
    'folder:f-read', 'tab:t-read1', 'tab:t-read2',
    'folder:f-alt',
    'tab:t-gh', 'tab:t-news', 'tab:t-new',
  ]);
});

test('one tree row takes part in the Tab order: the focused one while the tree shows it', () => {
  const model = buildSidebar(fixtureState());
  const cases = [
    ['tab:t-wish1', 'tab:t-wish1'], // in a subfolder of an open folder
    ['folder:f-alt', 'folder:f-alt'], // a collapsed folder's own row
    ['tab:t-alt1', 'folder:f-shop'], // inside that collapsed folder
    ['tab:t-news', 'tab:t-news'], // loose
    ['tab:t-mail', 'folder:f-shop'], // pinned: not a tree row
    ['tab:t-w1', 'folder:f-shop'], // another space's
    ['folder:', 'folder:f-shop'],
    ['', 'folder:f-shop'],
  ];
  for (const [wanted, stop] of cases) assert.equal(treeTabStop(model, wanted), stop, wanted);
  assert.equal(treeTabStop(buildSidebar(null), 'tab:t-news'), '');
  const onlyLoose = fixtureState();
  onlyLoose.folders = [];
  onlyLoose.tabs = onlyLoose.tabs.filter((tab) => !tab.pinned);
  assert.equal(treeTabStop(buildSidebar(onlyLoose), ''), `tab:${buildSidebar(onlyLoose).loose[0].id}`);
});

// A patched document keeps the records it leaves alone as the same objects.
test('records a push leaves alone keep their view models; what changed, or around them, is made again', () => {
  const vmsOf = (doc) => {
    const model = buildSidebar(doc);
    return new Map([...model.loose, ...model.pinned].map((vm) => [vm.id, vm]));
  };
  const first = fixtureState();
  const before = vmsOf(first);
  // One title changed.
  const renamed = { ...first, tabs: first.tabs.map((tab) => (tab.id === 't-news' ? { ...tab, title: 'Renamed' } : tab)) };
  let after = vmsOf(renamed);
  assert.equal(after.get('t-gh'), before.get('t-gh'));
  assert.notEqual(after.get('t-news'), before.get('t-news'));
  assert.equal(after.get('t-news').title, 'Renamed');
  // Another tab became active: the records are the same, the flags are not.
  const moved = { ...renamed, activeTabId: 't-new' };
  after = vmsOf(moved);
  assert.equal(after.get('t-gh').active, false);
  assert.equal(after.get('t-new').active, true);
  // An account renamed: its tabs show the new name though their records
  // are the same objects.
  const accounts = { ...moved, folders: moved.folders.map((f) => (f.id === 'f-shop' ? { ...f, name: 'Shops' } : f)) };
  assert.equal(vmsOf(accounts).get('t-shoppin').accountName, 'Shops');
});

test('item menus name the item, the surface and a whole-pixel point', () => {
  assert.deepEqual(menuRequest('peek', 'folder', 'f-1', 10.6, 20.2),
    { cmd: 'ui.menu', surface: 'peek', kind: 'folder', id: 'f-1', x: 11, y: 20 });
  assert.equal(menuRequest('sidebar', 'bookmark', 'b-1', 0, 0), null);
  assert.equal(menuRequest('sidebar', 'tab', '', 0, 0), null);
});

test('folder counts: the browser\'s count holds; without one the listed tree is counted', () => {
  const state = fixtureState();
  const withCounts = buildSidebar(state);
  const counts = new Map(state.folders.map((f) => [f.id, f.tabCount]));
  assert.equal(withCounts.folders[0].tabCount, counts.get('f-shop'));
  for (const folder of state.folders) delete folder.tabCount;
  const [shop] = buildSidebar(state).folders;
  // One tab of its own and one in the nested folder.
  assert.equal(shop.folders[0].tabCount, 1);
  assert.equal(shop.tabCount, 2);
});

test('monograms come from the host, from the title for address literals', async () => {
  const { monogramSource } = await import('../../ui/shared/values.js');
  const cases = [
    ['github.com', 'GitHub', 'github.com'],
    ['127.0.0.1:8080', 'Inbox', 'Inbox'],
    ['10.0.0.2', '', '10.0.0.2'],
    ['[::1]:3000', 'Local app', 'Local app'],
    ['', 'Draft', 'Draft'],
  ];
  for (const [host, title, expected] of cases) assert.equal(monogramSource(host, title), expected, host);
});

test('a push is drawn again only when something the sidebar shows changed', () => {
  const before = fixtureState();
  const same = (change) => {
    const after = JSON.parse(JSON.stringify(before));
    change(after);
    return sameJson(sidebarInputs(before), sidebarInputs(after));
  };
  // Members the sidebar does not draw from, and a reordering of members.
  assert.equal(same((s) => { s.downloads = [{ id: 9 }]; s.update = { state: 'ready' }; s.active = {}; }), true);
  assert.equal(same((s) => { s.tabs[0] = Object.fromEntries(Object.entries(s.tabs[0]).reverse()); }), true);
  // Everything it shows.
  assert.equal(same((s) => { s.tabs[0].title = 'Renamed'; }), false);
  assert.equal(same((s) => { s.tabs.pop(); }), false);
  assert.equal(same((s) => { s.folders[0].resolvedProxy = { mode: 'blocked' }; }), false);
  assert.equal(same((s) => { s.activeTabId = 'other'; }), false);
  assert.equal(same((s) => { s.settings.sidebarWidth = 301; }), false);
  assert.equal(same((s) => { s.palette = ['#000000']; }), false);
});
