import { test } from 'node:test';
import assert from 'node:assert/strict';

// Just enough of a DOM to watch the patcher: node identity, order, moves,
// attributes and listeners.
let moves = 0;
class FakeNode {
  constructor() { this.childNodes = []; this.parentNode = null; }
  get firstChild() { return this.childNodes[0] || null; }
  get nextSibling() {
    if (!this.parentNode) return null;
    const list = this.parentNode.childNodes;
    return list[list.indexOf(this) + 1] || null;
  }
  appendChild(node) { return this.insertBefore(node, null); }
  insertBefore(node, ref) {
    if (node.parentNode) { node.parentNode.removeChild(node); moves++; }
    const at = ref ? this.childNodes.indexOf(ref) : this.childNodes.length;
    this.childNodes.splice(at, 0, node);
    node.parentNode = this;
    return node;
  }
  removeChild(node) {
    this.childNodes.splice(this.childNodes.indexOf(node), 1);
    node.parentNode = null;
    return node;
  }
}
class FakeText extends FakeNode {
  constructor(text) { super(); this.nodeValue = text; }
}
class FakeElement extends FakeNode {
  constructor(tag, ns = 'http://www.w3.org/1999/xhtml') {
    super();
    this.tagName = tag;
    this.namespaceURI = ns;
    this.attributes = new Map();
    this.listeners = new Map();
    this.className = '';
    const props = new Map();
    this.style = {
      cssText: '',
      setProperty: (k, v) => props.set(k, v),
      removeProperty: (k) => props.delete(k),
      getPropertyValue: (k) => props.get(k) || '',
    };
  }
  setAttribute(k, v) { this.attributes.set(k, String(v)); }
  removeAttribute(k) { this.attributes.delete(k); }
  hasAttribute(k) { return this.attributes.has(k); }
  getAttribute(k) { return this.attributes.has(k) ? this.attributes.get(k) : null; }
  addEventListener(type, fn) { if (!this.listeners.has(type)) this.listeners.set(type, new Set()); this.listeners.get(type).add(fn); }
  removeEventListener(type, fn) { if (this.listeners.has(type)) this.listeners.get(type).delete(fn); }
  fire(type) { for (const fn of this.listeners.get(type) || []) fn.call(this, { type }); }
  get text() { return this.childNodes.map((n) => (n instanceof FakeText ? n.nodeValue : n.text)).join(''); }
}
globalThis.document = {
  createElement: (tag) => new FakeElement(tag),
  createElementNS: (ns, tag) => new FakeElement(tag, ns),
  createTextNode: (text) => new FakeText(text),
};

const { h, render } = await import('../../ui/shared/vdom.js');

const list = (keys) => h('ul', null, keys.map((k) => h('li', { key: k, 'data-id': k }, k)));

test('a keyed reorder keeps the nodes and moves as few as it must', () => {
  const root = new FakeElement('div');
  render(root, list(['a', 'b', 'c', 'd']));
  const ul = root.firstChild;
  const before = new Map(ul.childNodes.map((n) => [n.getAttribute('data-id'), n]));
  moves = 0;
  render(root, list(['a', 'c', 'd', 'b']));
  assert.equal(root.firstChild, ul);
  assert.deepEqual(ul.childNodes.map((n) => n.getAttribute('data-id')), ['a', 'c', 'd', 'b']);
  for (const node of ul.childNodes) assert.equal(node, before.get(node.getAttribute('data-id')), 'same element reused');
  assert.ok(moves <= 3, `moved ${moves} nodes for one reorder`);
});

test('removed keys leave the tree, new ones appear in place', () => {
  const root = new FakeElement('div');
  render(root, list(['a', 'b', 'c']));
  render(root, list(['x', 'c', 'a']));
  assert.deepEqual(root.firstChild.childNodes.map((n) => n.text), ['x', 'c', 'a']);
  render(root, list([]));
  assert.equal(root.firstChild.childNodes.length, 0);
});

test('text, attributes and listeners are patched in place', () => {
  const root = new FakeElement('div');
  let clicks = [];
  render(root, h('button', { title: 'One', disabled: false, 'aria-pressed': 'true', onClick: () => clicks.push(1) }, 'first'));
  const button = root.firstChild;
  render(root, h('button', { title: 'Two', 'aria-pressed': false, onClick: () => clicks.push(2) }, 'second'));
  assert.equal(root.firstChild, button);
  assert.equal(button.getAttribute('title'), 'Two');
  assert.equal(button.hasAttribute('aria-pressed'), false, 'false removes an attribute');
  assert.equal(button.text, 'second');
  button.fire('click');
  assert.deepEqual(clicks, [2], 'the newest handler runs, and only once');
  render(root, h('button', { title: 'Two' }, 'second'));
  clicks = [];
  button.fire('click');
  assert.deepEqual(clicks, [], 'a dropped handler is detached');
});

test('an element of another tag under the same key is replaced', () => {
  const root = new FakeElement('div');
  render(root, [h('span', { key: 'k' }, 'x')]);
  const span = root.firstChild;
  render(root, [h('img', { key: 'k' })]);
  assert.notEqual(root.firstChild, span);
  assert.equal(root.firstChild.tagName, 'img');
  assert.equal(root.childNodes.length, 1);
});

test('svg children are made in the svg namespace', () => {
  const root = new FakeElement('div');
  render(root, h('svg', { class: 'icon' }, h('use', { href: 'shared/icons.svg#back' })));
  const svg = root.firstChild;
  assert.equal(svg.namespaceURI, 'http://www.w3.org/2000/svg');
  assert.equal(svg.firstChild.namespaceURI, 'http://www.w3.org/2000/svg');
  assert.equal(svg.getAttribute('class'), 'icon');
});

test('memoised rows are reused while their signature holds and rebuilt when it changes', async () => {
  const { createMemo } = await import('../../ui/shared/vdom.js');
  const memo = createMemo();
  const root = new FakeElement('div');
  let builds = 0;
  const row = (key, title) => memo.get(key, title, () => { builds++; return h('li', { key }, title); });
  const draw = (rows) => { render(root, h('ul', null, rows.map(([k, title]) => row(k, title)))); memo.sweep(); };
  draw([['a', 'A'], ['b', 'B']]);
  const first = root.firstChild.childNodes[0];
  draw([['a', 'A'], ['b', 'B2']]);
  assert.equal(builds, 3, 'only the changed row is rebuilt');
  assert.equal(root.firstChild.childNodes[0], first);
  assert.deepEqual(root.firstChild.childNodes.map((n) => n.text), ['A', 'B2']);
  draw([['b', 'B2']]);
  draw([['a', 'A'], ['b', 'B2']]);
  assert.equal(builds, 4, 'a row that left the list is built afresh when it returns');
  assert.deepEqual(root.firstChild.childNodes.map((n) => n.text), ['A', 'B2']);
});
