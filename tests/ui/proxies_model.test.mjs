import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  coreNotice, nodeUsers, formatBytes, importMessage, latencyProgress, nodeDraft, nodeRows, pickerTarget, routeOptions,
  subscriptionFacts, subscriptionRows, upsertRequest,
} from '../../ui/shared/proxies_model.js';

const state = {
  activeSpaceId: 's1',
  spaces: [{ id: 's1', name: 'Work', proxy: 'n2' }],
  folders: [{ id: 'f1', name: 'Client', proxy: '' }],
  proxy: {
    coreAvailable: false,
    defaultProxy: 'direct',
    subscriptions: [{ id: 'g1', name: 'Pasted', nodeCount: 1 }, { id: 'g2', name: 'Empty', nodeCount: 0 }],
    nodes: [
      { id: 'n1', name: 'Tokyo', type: 'vmess', server: '203.0.113.1', port: 443, region: 'JP', flag: '🇯🇵', latency: -1, uuid: 'u-1' },
      { id: 'n2', name: '', type: 'socks5', server: '10.0.0.2', port: 1080, region: '', flag: '🌐', latency: 12, username: 'al' },
    ],
  },
};

test('an edit sends only what the form shows, and a blank password keeps the stored one', () => {
  const draft = nodeDraft(state, 'n2');
  assert.equal(draft.password, '', 'a password is never put into the form');
  assert.equal(draft.username, 'al');
  draft.name = ' Office ';
  const request = upsertRequest(draft);
  assert.deepEqual(request, { id: 'n2', name: 'Office', type: 'socks5', server: '10.0.0.2', port: 1080, username: 'al', uuid: '' });
  draft.password = 'new';
  assert.equal(upsertRequest(draft).password, 'new');
  const fresh = upsertRequest(Object.assign(nodeDraft(state, ''), { server: '10.0.0.3', port: '80x' }));
  assert.equal(fresh.id, undefined);
  assert.equal(fresh.password, '');
  assert.equal(fresh.port, 0, 'a port that is not a number is refused by the browser');
});

test('rows, the core notice and import messages', () => {
  const rows = nodeRows(state);
  assert.equal(rows[1].name, '10.0.0.2:1080');
  assert.deepEqual(rows.map((r) => r.needsCore), [true, false]);
  assert.deepEqual(coreNotice(state), {
    key: 'proxies.coreMissing', args: { core: 'sing-box', env: 'ZELTO_PROXY_CORE_BIN' },
  });
  assert.equal(coreNotice({ proxy: { coreAvailable: true } }), null);
  // Who a node's removal would change: the default route, a space naming it,
  // a folder whose automatic route picked it; nobody for a spare node.
  const used = {
    proxy: { defaultProxy: 'n1', nodes: [{ id: 'n1' }, { id: 'n2' }, { id: 'n3' }] },
    spaces: [{ id: 's', name: 'Work', proxy: 'n2' }, { id: 's2', name: 'Home', proxy: '', resolvedProxy: { inherited: true, node: { id: 'n1' } } }],
    folders: [{ id: 'f', name: 'Shop', proxy: 'auto', resolvedProxy: { inherited: false, node: { id: 'n2' } } }],
  };
  assert.deepEqual(nodeUsers(used, 'n1'), { global: true, names: [] });
  assert.deepEqual(nodeUsers(used, 'n2'), { global: false, names: ['Work', 'Shop'] });
  assert.equal(nodeUsers(used, 'n3'), null);
  const t = (key, args) => `${key} ${JSON.stringify(args)}`;
  assert.deepEqual(importMessage({ ok: true, added: 3, skipped: 1, code: 'proxy.imported' }, t),
    { ok: true, added: 3, skipped: 1, text: 'proxy.imported {"added":3,"skipped":1}' });
  assert.equal(importMessage(null, t).ok, false);
});

test('route choices and whose route the picker edits', () => {
  const values = routeOptions(state, 'space').map((o) => o.value);
  assert.deepEqual(values, ['', 'direct', 'auto', 'auto:JP', 'auto:sub:g1', 'n1', 'n2']);
  assert.equal(routeOptions(state, 'global')[0].value, 'direct', 'the global default inherits from nothing');
  assert.deepEqual(routeOptions({}, 'folder').map((o) => o.value), ['', 'direct']);
  assert.deepEqual(pickerTarget(state, { spaceId: 's1', folderId: 'f1' }), { kind: 'folder', id: 'f1', name: 'Client', current: '' });
  assert.deepEqual(pickerTarget(state, {}), { kind: 'space', id: 's1', name: 'Work', current: 'n2' });
});

test('subscription rows show traffic, expiry, updates; groups without an address have no row', () => {
  const doc = {
    proxy: {
      subscriptions: [
        { id: 'g1', name: 'Pasted', url: '' },
        { id: 's1', name: '', url: 'https://p.example/x', nodeCount: 4, uploadBytes: 512, downloadBytes: 1024,
          totalBytes: 10 * 1024 ** 3, expireAt: 4102444800, updatedAt: 1700000000, refreshing: true, lastError: 'HTTP 404' },
        { id: 's2', name: 'Bare', url: 'https://q.example/', expireAt: 1000 },
      ],
    },
  };
  const rows = subscriptionRows(doc);
  assert.deepEqual(rows.map((r) => r.id), ['s1', 's2']);
  assert.equal(rows[0].name, 'https://p.example/x');
  assert.equal(rows[0].refreshing, true);
  assert.equal(rows[0].lastError, 'HTTP 404');
  const t = (key, args) => `${key}${args ? ' ' + Object.values(args).join('/') : ''}`;
  assert.deepEqual(subscriptionFacts(rows[0], t, 2000000000), [
    'proxies.subNodes 4', 'proxies.subUsage 1.5 KiB/10.0 GiB', 'proxies.subExpires 2100-01-01',
    'proxies.subUpdatedAt 2023-11-14',
  ]);
  // No allowance and nothing used: no traffic line; a past expiry says so.
  assert.deepEqual(subscriptionFacts(rows[1], t, 2000000000),
    ['proxies.subNodes 0', 'proxies.subExpired 1970-01-01', 'proxies.subNever']);
  assert.deepEqual([0, 1023, 1024, 1536 * 1024, -5].map(formatBytes), ['0 B', '1023 B', '1.0 KiB', '1.5 MiB', '0 B']);
});

test('latency progress counts the nodes tested since the test began', () => {
  const doc = { proxy: { testing: true, nodes: [{ id: 'a', testedAt: 90 }, { id: 'b', testedAt: 100 }, { id: 'c', testedAt: 0 }] } };
  assert.deepEqual(latencyProgress(doc, 100), { testing: true, done: 1, total: 3 });
  assert.deepEqual(latencyProgress({}, 0), { testing: false, done: 0, total: 0 });
});
