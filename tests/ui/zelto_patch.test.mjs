import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

// The pages' bootstrap script in a context of its own, with a stand-in for
// the browser's query function: what it hands the page, and when it asks
// for the whole document again.
const source = readFileSync(new URL('../../ui/shared/zelto.js', import.meta.url), 'utf8');

function page() {
  const asked = [];
  const context = { Date, Map, JSON };
  context.window = context;
  context.zeltoQuery = (query) => asked.push(JSON.parse(query.request).cmd);
  vm.runInNewContext(source, context);
  const delivered = [];
  context.zelto._onState = (doc) => delivered.push(doc);
  return { zelto: context.zelto, asked, delivered, last: () => delivered[delivered.length - 1] };
}

const whole = () => ({
  activeTabId: 'a',
  settings: { theme: 'plain' },
  tabs: [{ id: 'a', title: 'A' }, { id: 'b', title: 'B' }, { id: 'c', title: 'C' }],
});

test('a patch keeps every record and member it leaves alone as the same object', () => {
  const p = page();
  p.zelto._state(whole(), 1);
  const first = p.last();
  p.zelto._patch({ lists: { tabs: { items: [{ id: 'b', title: 'Bee' }] } }, members: {}, removed: [] }, 1, 2);
  const second = p.last();
  assert.deepEqual([...second.tabs.map((tab) => tab.title)], ['A', 'Bee', 'C']);
  assert.equal(second.tabs[0], first.tabs[0]);
  assert.equal(second.tabs[2], first.tabs[2]);
  assert.equal(second.settings, first.settings);
  assert.deepEqual({ ...first.tabs[1] }, { id: 'b', title: 'B' }, 'the earlier document is left as it was');

  p.zelto._patch({ lists: { tabs: { items: [{ id: 'd', title: 'D' }], order: ['c', 'd', 'a'] } },
    members: { activeTabId: 'd' }, removed: ['settings'] }, 2, 3);
  const third = p.last();
  assert.deepEqual([...third.tabs.map((tab) => tab.id)], ['c', 'd', 'a']);
  assert.equal(third.tabs[0], first.tabs[2]);
  assert.equal(third.activeTabId, 'd');
  assert.equal('settings' in third, false);
  assert.deepEqual(p.asked, []);
});

test('a patch that does not fit the page\'s document is refused and the whole one asked for, once', () => {
  const refused = [
    ['another number', { lists: {}, members: { activeTabId: 'b' }, removed: [] }, 7],
    ['an unknown record', { lists: { tabs: { items: [{ id: 'x', title: 'X' }] } } }, 1],
    ['an id in the order the page never had', { lists: { tabs: { items: [], order: ['a', 'x'] } } }, 1],
    ['a record without an id', { lists: { tabs: { items: [{ title: 'X' }] } } }, 1],
  ];
  for (const [name, patch, base] of refused) {
    const p = page();
    p.zelto._state(whole(), 1);
    p.zelto._patch(patch, base, 2);
    assert.equal(p.delivered.length, 1, name);
    assert.deepEqual(p.asked, ['state.resync'], name);
    // Until the whole document comes, later patches are dropped without asking again.
    p.zelto._patch({ lists: {}, members: { activeTabId: 'c' }, removed: [] }, 2, 3);
    assert.equal(p.delivered.length, 1, name);
    assert.deepEqual(p.asked, ['state.resync'], name);
    p.zelto._state(whole(), 5);
    p.zelto._patch({ lists: {}, members: { activeTabId: 'c' }, removed: [] }, 5, 6);
    assert.equal(p.last().activeTabId, 'c', name);
  }

  // Two records sharing an id: a patch that touches them is refused.
  const p = page();
  const doubled = whole();
  doubled.tabs.push({ id: 'a', title: 'A2' });
  p.zelto._state(doubled, 1);
  p.zelto._patch({ lists: { tabs: { items: [{ id: 'a', title: 'A3' }] } } }, 1, 2);
  assert.deepEqual(p.asked, ['state.resync']);
  assert.equal(p.delivered.length, 1);
});
