import { test } from 'node:test';
import assert from 'node:assert/strict';

// The page side of the bridge against a stand-in for the browser's
// zeltoQuery: request shape, answers, failures, early pushes and the
// localisation refresh.
const sent = [];
let answer = (request) => ({ ok: null });
globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
globalThis.window = globalThis;
window.zeltoQuery = (query) => {
  const request = JSON.parse(query.request);
  sent.push({ request, persistent: query.persistent });
  const reply = answer(request);
  setTimeout(() => {
    if (reply.fail) query.onFailure(reply.fail[0], reply.fail[1]);
    else query.onSuccess(JSON.stringify(reply.ok));
  }, 0);
  return sent.length;
};
let cancelled = [];
window.zeltoQueryCancel = (id) => cancelled.push(id);

// Before the modules run, zelto.js has put the object in place and a push
// and an event may already have arrived.
const pushed = { activeSpaceId: 'early', localization: { revision: 'r2' } };
window.zelto = { _pendingState: pushed, _pendingEvents: [['focusOmnibox', { url: 'https://a.test/' }]] };
window.__ZELTO_LOCALIZATION__ = { language: 'en', revision: 'r1', messages: {} };

const bridge = await import('../../ui/shared/bridge.js');
const l10n = await import('../../ui/shared/l10n.js');
const tick = () => new Promise((resolve) => setTimeout(resolve, 5));

test('a command is one JSON object with "cmd" beside its arguments, not persistent', async () => {
  sent.length = 0;
  answer = () => ({ ok: 'tab-1' });
  const id = await bridge.query('tab.new', { input: 'example.com', foreground: false });
  assert.equal(id, 'tab-1');
  assert.deepEqual(sent[0], { request: { input: 'example.com', foreground: false, cmd: 'tab.new' }, persistent: false });
});

test('void commands answer null; bridge failures reject with their code', async () => {
  answer = () => ({ ok: null });
  assert.equal(await bridge.query('nav.back'), null);
  answer = () => ({ fail: [404, 'unknown command: nope'] });
  await assert.rejects(bridge.query('nope'), (error) => error instanceof bridge.BridgeError && error.code === 404);
  bridge.send('nope'); // must not throw
  await tick();
});

test('a query can be cancelled through zeltoQueryCancel', async () => {
  answer = () => ({ ok: null });
  const { promise, cancel } = bridge.queryCancelable('proxy.test', { id: '' });
  cancel();
  assert.deepEqual(cancelled, [sent.length]);
  await promise;
});

test('a push that came before the page started is taken over, events replayed, and a changed language fetched', async () => {
  const states = [];
  const events = [];
  bridge.onState((state) => states.push(state));
  bridge.onEvent('focusOmnibox', (payload) => events.push(payload));
  answer = (request) => (request.cmd === 'localization.get'
    ? { ok: { language: 'zh-Hans', revision: 'r2', messages: { 'toolbar.back': '后退' } } }
    : { ok: null });
  sent.length = 0;
  bridge.start();
  await tick();
  await tick();
  assert.deepEqual(events, [{ url: 'https://a.test/' }]);
  assert.ok(states.length >= 1);
  assert.equal(states[states.length - 1].activeSpaceId, 'early');
  assert.ok(!sent.some((s) => s.request.cmd === 'state.get'), 'no need to ask for the state that was pushed');
  assert.ok(sent.some((s) => s.request.cmd === 'localization.get'), 'revision r2 differs from the loaded r1');
  assert.equal(l10n.t('toolbar.back'), '后退');
  assert.equal(l10n.language(), 'zh-Hans');
});

test('pushes after start reach the listeners once per frame with the newest state', async () => {
  const seen = [];
  bridge.onState((state) => seen.push(state.n));
  seen.length = 0;
  window.zelto._state({ n: 1, localization: { revision: 'r2' } });
  window.zelto._state({ n: 2, localization: { revision: 'r2' } });
  await tick();
  assert.deepEqual(seen, [2]);
  assert.equal(bridge.currentState().n, 2);
});
