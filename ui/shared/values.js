// Tolerant readers for the state document: a page must draw whatever the
// browser sends, so a missing or mistyped member takes a neutral value.

export const str = (value, fallback = '') => (typeof value === 'string' ? value : fallback);
export const bool = (value, fallback = false) => (typeof value === 'boolean' ? value : fallback);
export const num = (value, fallback = 0) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
export const arr = (value) => (Array.isArray(value) ? value : []);
export const obj = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? value : {});

const kHexColor = /^#[0-9a-fA-F]{6}$/;

export function isHexColor(value) {
  return typeof value === 'string' && kHexColor.test(value);
}

// Images the pages may show: only what the UI origin serves itself (such as
// extension icons) and inline data. Site favicons are web addresses, which
// the UI pages never load, so those rows fall back to a monogram.
export function localImage(url, origins = ['tarvok://ui/']) {
  if (typeof url !== 'string' || !url) return '';
  if (/^data:image\/(png|gif|jpeg|webp|svg\+xml|x-icon|vnd\.microsoft\.icon)[;,]/i.test(url)) return url;
  for (const origin of origins) if (url.startsWith(origin)) return url;
  return '';
}

// A letter and a stable palette index for a site without a usable icon.
// What a site's monogram is drawn from: its host, but the title for an
// address literal, whose first digit would say nothing and give every local
// site the same tile.
export function monogramSource(host, title) {
  const name = str(host);
  const literal = /^(\d{1,3}\.){3}\d{1,3}(:\d+)?$/.test(name) || name.startsWith('[');
  return name && !literal ? name : str(title).trim() || name;
}

export function monogram(text, paletteSize = 8) {
  const source = str(text).replace(/^www\./i, '');
  const letter = (Array.from(source.trim())[0] || '•').toLocaleUpperCase();
  let hash = 0;
  for (const ch of source) hash = (hash * 31 + ch.codePointAt(0)) >>> 0;
  return { letter, index: hash % paletteSize };
}

// Relative luminance per WCAG 2, for choosing text over a coloured surface.
export function luminance(hex) {
  if (!isHexColor(hex)) return 0;
  const channel = (i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

export function contrastRatio(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// Black or white text, whichever reads better on the colour.
export function inkOn(hex) {
  return contrastRatio(hex, '#000000') >= contrastRatio(hex, '#ffffff') ? '#000000' : '#ffffff';
}

// `hex` mixed toward `toward` by `amount` (0 to 1), as "#rrggbb".
function mix(hex, toward, amount) {
  const channel = (color, i) => parseInt(color.slice(1 + 2 * i, 3 + 2 * i), 16);
  let out = '#';
  for (let i = 0; i < 3; i++) {
    const value = Math.round(channel(hex, i) * (1 - amount) + channel(toward, i) * amount);
    out += value.toString(16).padStart(2, '0');
  }
  return out;
}

// The colour nearest to `hex` (mixed toward black on a light background,
// toward white on a dark one) that text of it reads on `background` at
// `ratio` or more.
export function readableOn(hex, background, ratio = 4.5) {
  const toward = luminance(background) > 0.5 ? '#000000' : '#ffffff';
  for (let amount = 0; amount < 1; amount += 0.04) {
    const candidate = mix(hex, toward, amount);
    if (contrastRatio(candidate, background) >= ratio) return candidate;
  }
  return toward;
}

// Whether two JSON values are the same: the same primitives, arrays of the
// same values in order, objects with the same members in any order.
export function sameJson(a, b) {
  if (a === b) return true;
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      if (!sameJson(a[i], b[i])) return false;
    }
    return true;
  }
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(b, key) || !sameJson(a[key], b[key])) return false;
  }
  return true;
}
