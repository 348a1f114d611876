import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  confirmPlan, downloadRows, extensionSheetPlan, findCountText, folderCreateRequest, folderDraft, formatBytes, openWithChoices,
} from '../../ui/shared/sheet_model.js';
import { routeOptions } from '../../ui/shared/proxies_model.js';

const state = {
  activeSpaceId: 's1',
  spaces: [{ id: 's1', name: 'Work', tabCount: 3 }, { id: 's2', name: 'Home', tabCount: 1 }],
  folders: [
    { id: 'f-acc', spaceId: 's2', name: 'Client', isolated: true, color: '#3FB68B', proxy: 'direct', tabCount: 2 },
    { id: 'f-grp', spaceId: 's1', name: 'Reading', isolated: false, color: 'teal', tabCount: 0 },
  ],
  tabs: [{ id: 't1', spaceId: 's2', folderId: '' }],
  proxy: { nodes: [{ id: 'n1', name: 'Tokyo', flag: '🇯🇵' }, { id: '', name: 'broken' }] },
};
const t = (key, args) => `${key}${args ? JSON.stringify(args) : ''}`;

test('route choices: inherit, direct, automatic, then every usable node', () => {
  assert.deepEqual(routeOptions(state, 'space').map((c) => c.value), ['', 'direct', 'auto', 'n1']);
  assert.equal(routeOptions(state, 'space')[0].labelKey, 'proxy.inheritGlobal');
  assert.equal(routeOptions(state, 'folder')[0].labelKey, 'proxy.inherit');
  assert.equal(routeOptions(state, 'folder')[3].label, '🇯🇵 Tokyo');
});

test('a folder sheet edits the named folder, or starts a new one where it was asked for', () => {
  const cases = [
    { payload: { folderId: 'f-acc' }, editing: true, isolated: true, spaceId: 's2', color: '#3FB68B' },
    { payload: { folderId: 'f-grp' }, editing: true, isolated: false, spaceId: 's1', color: '' },
    { payload: { kind: 'account', spaceId: 's2' }, editing: false, isolated: true, spaceId: 's2', color: '' },
    { payload: { tabId: 't1' }, editing: false, isolated: false, spaceId: 's2', color: '' },
    { payload: { spaceId: 'gone' }, editing: false, isolated: false, spaceId: 's1', color: '' },
  ];
  for (const c of cases) {
    const draft = folderDraft(state, c.payload);
    assert.deepEqual([draft.editing, draft.isolated, draft.spaceId, draft.color], [c.editing, c.isolated, c.spaceId, c.color],
      JSON.stringify(c.payload));
  }
  const request = folderCreateRequest({ ...folderDraft(state, { tabId: 't1' }), name: '  News  ' }, { tabId: 't1' });
  assert.deepEqual(request.tabIds, ['t1']);
  assert.equal(request.name, 'News');
  assert.equal(request.openTabId, undefined);
});

test('a confirmation names what goes, and offers nothing for what cannot go', () => {
  const space = confirmPlan(state, { action: 'deleteSpace', spaceId: 's1' });
  assert.deepEqual(space.command, { cmd: 'space.delete', id: 's1' });
  assert.deepEqual(space.args, { name: 'Work', count: 3 });
  const account = confirmPlan(state, { action: 'deleteAccount', folderId: 'f-acc' });
  assert.deepEqual(account.command, { cmd: 'folder.delete', id: 'f-acc', closeTabs: true });
  assert.equal(confirmPlan({ ...state, spaces: [state.spaces[0]] }, { action: 'deleteSpace', spaceId: 's1' }), null,
    'the last space stays');
  assert.equal(confirmPlan(state, { action: 'deleteGroup', folderId: 'nope' }), null);
  assert.deepEqual(confirmPlan(state, { action: 'clearAccount', folderId: 'f-acc' }).command,
    { cmd: 'data.clear', spaceId: 'f-acc', range: 'all', history: false, cookies: true, cache: true });
  assert.equal(confirmPlan(state, { action: 'clearAccount', folderId: 'f-grp' }), null, 'a plain folder has no data of its own');
});

test('the find count reads "n of m", says when nothing matched, and is empty before a search', () => {
  assert.equal(findCountText({ count: 3, active: 2 }, 'x', t), 'find.count{"active":2,"count":3}');
  assert.equal(findCountText({ count: 0, active: 0 }, 'x', t), 'find.none');
  assert.equal(findCountText(null, 'x', t), '');
  assert.equal(findCountText({ count: 3, active: 1 }, '', t), '');
});

test('downloads list: what each state shows and offers', () => {
  const rows = downloadRows({
    downloads: [
      { id: 4, name: 'movie.bin', path: '/d/movie.bin', received: 1536, total: 0, speed: 512, state: 'in_progress' },
      { id: 3, name: 'report.pdf', path: '/d/report.pdf', received: 5 * 1048576, total: 10 * 1048576, speed: 1048576, state: 'in_progress' },
      { id: 2, name: 'a.zip', path: '/d/a.zip', received: 2048, total: 2048, state: 'complete' },
      { id: 1, name: 'b.zip', path: '/d/b.zip', received: 10, total: 99, state: 'canceled' },
      { id: 5, name: 'c.zip', path: '', state: 'complete' },
      { id: 0, name: 'not a download' },
      null,
    ],
  });
  assert.deepEqual(rows.map((r) => [r.id, r.fraction, r.detailKey, r.actions]), [
    [4, -1, 'downloads.progressUnknown', ['cancel']],
    [3, 0.5, 'downloads.progress', ['cancel']],
    [2, 1, 'downloads.done', ['open', 'reveal']],
    [1, -1, 'downloads.canceled', []],
    [5, 1, 'downloads.done', []],
  ]);
  assert.deepEqual(rows[1].args, { received: '5.0 MB', total: '10 MB', speed: '1.0 MB' });
  assert.deepEqual(rows[2].args, { size: '2.0 KB' });
  assert.equal(formatBytes(512), '512 B');
  assert.equal(formatBytes(-3), '0 B');
});

test('open with: spaces with their account folders, groups left out', () => {
  const choices = openWithChoices({
    activeSpaceId: 's2',
    spaces: [{ id: 's1', name: 'Home', color: '#111111' }, { id: 's2', name: 'Work', color: '#222222' }],
    folders: [
      { id: 'f1', spaceId: 's2', name: 'Client', isolated: true },
      { id: 'f2', spaceId: 's1', name: 'Reading', isolated: false },
    ],
  });
  assert.deepEqual(choices.map((c) => [c.id, c.kind, c.active]), [
    ['s1', 'space', false], ['s2', 'space', true], ['f1', 'account', false],
  ]);
  assert.equal(choices[2].space, 'Work');
  assert.equal(choices[2].color, '#222222');
});

test('extension sheet: the offer names what it installs, then shows progress and the result', () => {
  const store = { action: 'store', url: 'abcdefghijklmnopabcdefghijklmnop' };
  const file = { action: 'file', path: '/home/u/Downloads/tool.crx', file: 'tool.crx' };
  const offer = extensionSheetPlan(store, null, t);
  assert.equal(offer.phase, 'offer');
  assert.equal(offer.subject, store.url);
  assert.deepEqual(offer.command, { cmd: 'ext.install', input: store.url });
  assert.deepEqual(extensionSheetPlan(file, null, t).command, { cmd: 'ext.installFile', path: file.path });
  assert.equal(extensionSheetPlan(file, null, t).subject, 'tool.crx');
  assert.equal(extensionSheetPlan({ action: 'file', path: '/tmp/x/pack.zip' }, null, t).subject, 'pack.zip');
  const busy = extensionSheetPlan(file, 'busy', t);
  assert.equal(busy.phase, 'busy');
  assert.equal(busy.command, null);
  assert.equal(busy.text, 'extensionSheet.installing');
  const done = extensionSheetPlan(file, { ok: true, name: 'Tool', params: { name: 'Tool' } }, t);
  assert.deepEqual([done.phase, done.ok, done.command, done.subject], ['done', true, null, 'tool.crx']);
  assert.equal(done.text, 'extensionSheet.installed{"name":"Tool"}');
});

test('extension sheet: failures show the page text for the code, else the message, else a plain line', () => {
  const known = (key, args) => (key === 'extensions.invalidPackage' ? 'Not a package' : t(key, args));
  const file = { action: 'file', path: '/d/bad.crx', file: 'bad.crx' };
  const cases = [
    { result: { ok: false, code: 'extensions.invalidPackage' }, text: 'Not a package' },
    { result: { ok: false, code: 'extensions.unheardOf', message: 'Broken zip' }, text: 'Broken zip' },
    { result: { ok: false, message: '' }, text: 'extensionSheet.failed' },
    { result: {}, text: 'extensionSheet.failed' },
  ];
  for (const c of cases) {
    const plan = extensionSheetPlan(file, c.result, known);
    assert.deepEqual([plan.phase, plan.ok, plan.text], ['done', false, c.text], JSON.stringify(c.result));
  }
  const adopted = extensionSheetPlan({ action: 'adopted', result: { ok: true, name: 'Dark', params: { name: 'Dark' } } }, null, t);
  assert.deepEqual([adopted.phase, adopted.ok, adopted.command], ['done', true, null]);
  assert.equal(adopted.text, 'extensionSheet.installed{"name":"Dark"}');
  assert.equal(extensionSheetPlan({ action: 'adopted', result: { ok: false, message: 'No store had it' } }, null, t).text, 'No store had it');
  for (const payload of [{ action: 'store' }, { action: 'file' }, { action: 'uninstall', url: 'x' }, null]) {
    assert.equal(extensionSheetPlan(payload, null, t), null, JSON.stringify(payload));
  }
});

test('removing every proxy node asks first, naming how many go, and not when there are none', () => {
  const plan = confirmPlan({ proxy: { nodes: [{ id: 'n1' }, { id: 'n2' }, { id: '' }] } }, { action: 'clearNodes' });
  assert.deepEqual(plan.command, { cmd: 'proxy.nodeClear', subscriptionId: '' });
  assert.equal(plan.args.count, 2);
  assert.equal(confirmPlan({ proxy: { nodes: [] } }, { action: 'clearNodes' }), null);
});
