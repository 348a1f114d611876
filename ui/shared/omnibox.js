// Omnibox helpers: what the address field shows when it is not being
// edited, the security state of the page, and which keys go to the browser
// (and from there to the suggestion list) instead of the text field.

import { str } from './values.js';

// 'secure' a committed https page whose certificate the engine accepted,
// 'pending' an https page still loading before that check, 'insecure' http
// and an https page whose certificate failed (or whose load did), 'internal'
// the browser's own or local documents, 'search' the new-tab page (the
// field then invites a search).
export function securityOf(active) {
  if (!active || active.newtab || !str(active.url)) return 'search';
  const url = str(active.url);
  if (url.startsWith('https://')) {
    if (active.secure === true) return 'secure';
    return active.loading === true ? 'pending' : 'insecure';
  }
  if (url.startsWith('http://')) return 'insecure';
  return 'internal';
}

// Splits an address so the host can stand out: { prefix, host, suffix }.
// Addresses without "://" are shown as they are.
export function splitAddress(url) {
  const text = str(url);
  const at = text.indexOf('://');
  if (at < 0) return { prefix: '', host: text, suffix: '' };
  const rest = text.slice(at + 3);
  const end = rest.search(/[/?#]/);
  const authority = end >= 0 ? rest.slice(0, end) : rest;
  return { prefix: text.slice(0, at + 3), host: authority, suffix: end >= 0 ? rest.slice(end) : '' };
}

// What the field shows at rest. Secure pages drop the scheme and a bare
// trailing slash: the lock says enough; other schemes stay visible, because
// "http://" is a warning the user should see.
export function restingText(active) {
  if (!active || active.newtab) return '';
  const url = str(active.url);
  if (url.startsWith('https://')) {
    const rest = url.slice(8);
    return rest.endsWith('/') && rest.indexOf('/') === rest.length - 1 ? rest.slice(0, -1) : rest;
  }
  return url;
}

const kForwarded = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Enter', 'Escape', 'Tab']);

// The key to forward as "omnibox.key", or '' to let the field handle it.
// Tab goes to the list only while one is open, so that it can still move
// the focus out of the field; modified arrows stay text-editing keys.
export function forwardedKey(event, suggestionsOpen) {
  const key = str(event && event.key);
  if (!kForwarded.has(key)) return '';
  if (event.isComposing) return '';
  if (key === 'Tab' && (!suggestionsOpen || event.ctrlKey || event.metaKey)) return '';
  if ((key === 'ArrowUp' || key === 'ArrowDown') && (event.shiftKey || event.ctrlKey || event.metaKey)) return '';
  return key;
}

export function omniboxKeyRequest(key, text, alt) {
  return { cmd: 'omnibox.key', key, text: str(text), alt: !!alt };
}
