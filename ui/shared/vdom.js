// A small keyed virtual DOM. The pages rebuild their whole view from every
// state push (up to one every 16 ms); patching the live tree against the
// previous description keeps that cheap and, just as important, keeps focus,
// text selection and running CSS transitions on the nodes that did not change.
//
// h(tag, props, ...children) describes an element. Props:
//   key        identity among siblings (tabs and folders use their ids)
//   class      string; style: string or object of custom properties/styles
//   on<Event>  listener (onClick, onPointerDown, ...), attached with addEventListener
//   ref        called with the element after it is created or patched
//   value, checked, disabled, hidden, tabIndex, textContent: set as properties
//   anything else: an attribute (false/null/undefined removes it)

const kSvgNs = 'http://www.w3.org/2000/svg';
const kPropertyNames = new Set(['value', 'checked', 'disabled', 'hidden', 'tabIndex', 'textContent', 'indeterminate']);

export function h(tag, props, ...children) {
  const flat = [];
  flatten(children, flat);
  return { tag, props: props || {}, children: flat, key: props && props.key != null ? String(props.key) : null };
}

// Reuses a subtree's description while its signature stays the same, so a
// push that changes three tabs out of five hundred rebuilds three rows. A
// signature is a value, or an array of values compared one by one (objects
// by identity). The cache keeps only the keys used by the latest render.
function sameSignature(a, b) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return false;
  }
  return true;
}

export function createMemo() {
  let previous = new Map();
  let current = new Map();
  return {
    get(key, signature, build) {
      const hit = previous.get(key) || current.get(key);
      if (hit && sameSignature(hit.signature, signature)) {
        current.set(key, hit);
        return hit.vnode;
      }
      const vnode = build();
      current.set(key, { signature, vnode });
      return vnode;
    },
    // Call after each render.
    sweep() {
      previous = current;
      current = new Map();
    },
  };
}

function flatten(list, out) {
  for (const child of list) {
    if (child == null || child === false || child === true) continue;
    if (Array.isArray(child)) flatten(child, out);
    else if (typeof child === 'object') out.push(child);
    else out.push({ tag: '#text', text: String(child), key: null });
  }
}

// Renders `vnodes` (one description or an array) as the children of `parent`.
export function render(parent, vnodes) {
  const next = [];
  flatten([vnodes], next);
  const previous = parent.__vchildren || [];
  patchChildren(parent, previous, next, parent.namespaceURI === kSvgNs);
  parent.__vchildren = next;
}

function create(vnode, inSvg) {
  if (vnode.tag === '#text') {
    vnode.el = document.createTextNode(vnode.text);
    return vnode.el;
  }
  const svg = inSvg || vnode.tag === 'svg';
  const el = svg ? document.createElementNS(kSvgNs, vnode.tag) : document.createElement(vnode.tag);
  vnode.el = el;
  el.__handlers = {};
  applyProps(el, {}, vnode.props, svg);
  for (const child of vnode.children) el.appendChild(create(child, svg && vnode.tag !== 'foreignObject'));
  if (vnode.props.ref) vnode.props.ref(el);
  return el;
}

function patch(old, vnode, inSvg) {
  // A description reused from the previous render (see memo) is unchanged.
  if (old === vnode) return;
  const el = old.el;
  vnode.el = el;
  if (vnode.tag === '#text') {
    if (old.text !== vnode.text) el.nodeValue = vnode.text;
    return;
  }
  const svg = inSvg || vnode.tag === 'svg';
  applyProps(el, old.props, vnode.props, svg);
  if (!('textContent' in vnode.props)) patchChildren(el, old.children, vnode.children, svg && vnode.tag !== 'foreignObject');
  if (vnode.props.ref) vnode.props.ref(el);
}

function sameKind(a, b) {
  return a.tag === b.tag && a.key === b.key;
}

function patchChildren(parent, oldChildren, newChildren, svg) {
  const byKey = new Map();
  const unkeyed = [];
  for (const child of oldChildren) {
    if (child.key != null) byKey.set(child.key, child);
    else unkeyed.push(child);
  }
  const used = new Set();
  let unkeyedIndex = 0;
  const matched = newChildren.map((vnode) => {
    let old = null;
    if (vnode.key != null) {
      old = byKey.get(vnode.key) || null;
      if (old && old.tag !== vnode.tag) old = null;
    } else {
      while (unkeyedIndex < unkeyed.length && !sameKind(unkeyed[unkeyedIndex], vnode)) unkeyedIndex++;
      if (unkeyedIndex < unkeyed.length) old = unkeyed[unkeyedIndex++];
    }
    if (old) used.add(old);
    return old;
  });
  for (const child of oldChildren) {
    if (!used.has(child) && child.el && child.el.parentNode === parent) parent.removeChild(child.el);
  }
  // Walk the new list, reusing or creating nodes, and move a node only when
  // it is not already in place; reordering one tab moves one element.
  let cursor = parent.firstChild;
  newChildren.forEach((vnode, index) => {
    const old = matched[index];
    if (old) patch(old, vnode, svg);
    else create(vnode, svg);
    if (vnode.el !== cursor) parent.insertBefore(vnode.el, cursor);
    else cursor = cursor.nextSibling;
  });
}

function eventName(prop) {
  return prop.slice(2).toLowerCase();
}

function applyProps(el, oldProps, props, svg) {
  for (const name in oldProps) {
    if (name in props || name === 'key' || name === 'ref') continue;
    if (name.startsWith('on')) setHandler(el, eventName(name), null);
    else if (name === 'class') el.removeAttribute('class');
    else if (name === 'style') el.style.cssText = '';
    else if (kPropertyNames.has(name)) el[name] = name === 'tabIndex' ? -1 : (name === 'value' || name === 'textContent' ? '' : false);
    else el.removeAttribute(name);
  }
  for (const name in props) {
    if (name === 'key' || name === 'ref') continue;
    const value = props[name];
    if (name.startsWith('on') && name.length > 2) {
      setHandler(el, eventName(name), value);
    } else if (name === 'class') {
      if (oldProps.class !== value) {
        if (svg) el.setAttribute('class', value || '');
        else el.className = value || '';
      }
    } else if (name === 'style') {
      applyStyle(el, oldProps.style, value);
    } else if (kPropertyNames.has(name)) {
      // Compare with the live value: the user may have typed into a field.
      // An element that is not focusable by nature already reads tabIndex
      // -1, so -1 is only in force once the attribute is there.
      if (el[name] !== value || (name === 'tabIndex' && !el.hasAttribute('tabindex'))) el[name] = value;
    } else if (value == null || value === false) {
      if (oldProps[name] != null && oldProps[name] !== false) el.removeAttribute(name);
    } else if (oldProps[name] !== value || !el.hasAttribute(name)) {
      el.setAttribute(name, value === true ? '' : String(value));
    }
  }
}

function applyStyle(el, oldStyle, style) {
  if (typeof style === 'string' || style == null) {
    // Through the CSS object model: the pages' content security policy
    // refuses style attributes written as markup.
    if (oldStyle !== style) el.style.cssText = style || '';
    return;
  }
  const previous = oldStyle && typeof oldStyle === 'object' ? oldStyle : {};
  if (typeof oldStyle === 'string') el.style.cssText = '';
  for (const name in previous) {
    if (!(name in style)) el.style.removeProperty(name);
  }
  for (const name in style) {
    const value = style[name];
    if (previous[name] === value && typeof oldStyle === 'object') continue;
    if (value == null || value === '') el.style.removeProperty(name);
    else el.style.setProperty(name, String(value));
  }
}

// One DOM listener per event type and element; the handler behind it is
// swapped on every patch, so re-rendering never piles up listeners.
function setHandler(el, type, handler) {
  const handlers = el.__handlers || (el.__handlers = {});
  if (handler) {
    if (!handlers[type]) el.addEventListener(type, dispatch);
    handlers[type] = handler;
  } else if (handlers[type]) {
    el.removeEventListener(type, dispatch);
    delete handlers[type];
  }
}

function dispatch(event) {
  const handler = this.__handlers && this.__handlers[event.type];
  if (handler) handler(event);
}
