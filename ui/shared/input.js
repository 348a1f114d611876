// Typed text → the address to load, as the browser's address bar decides
// it: the text itself when it names a known scheme or uses "://", the text
// with http:// or https:// in front when it names a host, else a search.
// The new-tab page resolves its search box with it, because it runs in a
// tab without the command bridge.

const kKnownSchemes = ['http', 'https', 'file', 'about', 'data', 'chrome', 'view-source', 'blob', 'ftp', 'mailto'];

function trimEnds(text) {
  return text.replace(/^[ \t\r\n]+|[ \t\r\n]+$/g, '');
}

// Form encoding of the UTF-8 bytes: letters, digits and -._~ stay, a space
// becomes "+", every other byte "%XX" in capitals.
export function urlEncodeComponent(text) {
  const bytes = new TextEncoder().encode(text);
  let out = '';
  for (const byte of bytes) {
    const ch = String.fromCharCode(byte);
    if (/[A-Za-z0-9\-._~]/.test(ch)) out += ch;
    else if (byte === 0x20) out += '+';
    else out += '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

export function searchTemplateUrl(template, query) {
  const encoded = urlEncodeComponent(query);
  const at = template.indexOf('%s');
  return at >= 0 ? template.slice(0, at) + encoded + template.slice(at + 2) : template + encoded;
}

export function hostOf(text) {
  const end = text.search(/[/?#]/);
  let authority = end >= 0 ? text.slice(0, end) : text;
  const at = authority.lastIndexOf('@');
  if (at >= 0) {
    authority = authority.slice(at + 1);
    if (!authority) return '';
  }
  if (authority.startsWith('[')) {
    const close = authority.indexOf(']');
    return close >= 0 ? authority.slice(0, close + 1) : '';
  }
  const colon = authority.indexOf(':');
  return colon >= 0 ? authority.slice(0, colon) : authority;
}

export function displayHost(url) {
  const at = url.indexOf('://');
  if (at < 0) return url;
  const host = hostOf(url.slice(at + 3));
  return host.length >= 4 && host.startsWith('www.') ? host.slice(4) : host;
}

const isDottedQuad = (host) => /^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$/.test(host);
const isHighByteOrLetter = (ch) => /[A-Za-z]/.test(ch) || ch.charCodeAt(0) >= 0x80;

function namesHost(host) {
  if (host === 'localhost' || isDottedQuad(host) || host.startsWith('[')) return true;
  const dot = host.lastIndexOf('.');
  if (dot <= 0 || dot === host.length - 1) return false;
  const label = host.slice(dot + 1);
  if (label.length < 2) return false;
  if (!label.startsWith('xn--') && !Array.from(label).every(isHighByteOrLetter)) return false;
  return Array.from(host).every((ch) => /[A-Za-z0-9\-._]/.test(ch) || ch.charCodeAt(0) >= 0x80);
}

export function resolveUserInput(text, template) {
  const trimmed = trimEnds(String(text || ''));
  if (!trimmed) return '';
  if (/[ \t]/.test(trimmed)) return searchTemplateUrl(template, trimmed);
  const colon = trimmed.indexOf(':');
  if (colon >= 1 && /^[A-Za-z0-9+\-.]+$/.test(trimmed.slice(0, colon))) {
    const scheme = trimmed.slice(0, colon).toLowerCase();
    if (kKnownSchemes.includes(scheme)) return trimmed;
    if (trimmed.startsWith('//', colon + 1)) return trimmed;
  }
  const host = hostOf(trimmed);
  if (!host) return searchTemplateUrl(template, trimmed);
  const lowered = host.replace(/[A-Z]/g, (c) => c.toLowerCase());
  if (!namesHost(lowered)) return searchTemplateUrl(template, trimmed);
  const plain = lowered === 'localhost' || isDottedQuad(lowered) || lowered.startsWith('[') ||
    (lowered.length > 10 && lowered.endsWith('.localhost'));
  return (plain ? 'http://' : 'https://') + trimmed;
}
