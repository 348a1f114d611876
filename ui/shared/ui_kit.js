// Small view pieces shared by the pages: icons, site icons, space icons and
// route badges, built as vdom descriptions.

import { h } from './vdom.js';
import { routeDescription, routeLabel } from './route.js';
import { inkOn } from './values.js';

const kSprite = 'shared/icons.svg';
const kSpaceIcons = new Set(['house', 'work', 'code', 'book', 'cart', 'heart', 'star', 'chat', 'music', 'game', 'globe', 'flask']);
// Other names for the same glyphs, as agents and older profiles write them.
const kSpaceIconAliases = {
  briefcase: 'work', home: 'house', shop: 'cart', shopping: 'cart', bag: 'cart', gamepad: 'game', games: 'game',
  science: 'flask', lab: 'flask', web: 'globe', world: 'globe', message: 'chat', messages: 'chat', note: 'book',
  notes: 'book', reading: 'book', favorite: 'star', love: 'heart', dev: 'code', terminal: 'code',
};
// The glyph an unknown icon name draws.
const kDefaultSpaceIcon = 'globe';
// An icon text that is not an icon name shows at most this many characters.
const kSpaceTextLength = 2;

export function icon(name, extraClass = '') {
  return h('svg', { class: `icon ${extraClass}`.trim(), 'aria-hidden': 'true', focusable: 'false' },
    h('use', { href: `${kSprite}#${name}` }));
}

export function siteIcon(tab, palette) {
  if (tab.loading) return h('span', { class: 'spinner', 'aria-hidden': 'true' });
  if (tab.favicon) return h('img', { class: 'favicon', src: tab.favicon, alt: '', draggable: 'false' });
  if (tab.newtab) return icon('search', 'site-glyph');
  const color = tab.accountColor || palette[tab.monogram.index % Math.max(1, palette.length)] || '#7C8798';
  return h('span', { class: 'monogram', style: { background: color, color: inkOn(color) }, 'aria-hidden': 'true' }, tab.monogram.letter);
}

// The glyph's name for an icon text "i:name": a known name, its alias, or
// the default glyph; '' for any other text.
export function spaceIconName(value) {
  const text = typeof value === 'string' ? value : '';
  if (!text.startsWith('i:')) return '';
  const name = text.slice(2).trim().toLowerCase();
  if (kSpaceIcons.has(name)) return name;
  return kSpaceIconAliases[name] || kDefaultSpaceIcon;
}

function firstCharacters(text, count) {
  if (typeof Intl !== 'undefined' && Intl.Segmenter) {
    return Array.from(new Intl.Segmenter().segment(text), (part) => part.segment).slice(0, count).join('');
  }
  return Array.from(text).slice(0, count).join('');
}

// "i:name" draws a sprite icon (an unknown name the default one); other
// short text (an emoji, two letters) is shown as it is, cut to two
// characters; an empty icon shows the name's first letter.
export function spaceGlyph(space, extraClass = '') {
  const value = space.icon || '';
  const name = spaceIconName(value);
  if (name) return icon(`sp-${name}`, extraClass);
  const text = value ? firstCharacters(value, kSpaceTextLength) : Array.from(space.name || '?')[0] || '?';
  return h('span', { class: `space-text ${extraClass}`.trim(), 'aria-hidden': 'true' }, text);
}

export function routeBadgeView(badge, t, extra = {}) {
  if (!badge) return null;
  // In the narrow sidebar an automatic route shows just the node it picked;
  // the tooltip still says it is automatic.
  const label = extra.compact && badge.kind === 'auto' && badge.name ? badge.name : routeLabel(badge, t);
  const description = routeDescription(badge, t);
  const children = [];
  if (badge.kind === 'blocked') children.push(icon('shield-off'));
  else if (badge.kind === 'direct' || badge.kind === 'unavailable') children.push(icon('globe'));
  else if (badge.flag) children.push(h('span', { class: 'flag', 'aria-hidden': 'true' }, badge.flag));
  else children.push(icon('route'));
  children.push(h('span', { class: 'badge-text' }, label));
  if (badge.failed || badge.kind === 'unavailable') children.push(icon('warning', 'route-mark'));
  const tag = extra.onClick ? 'button' : 'span';
  return h(tag, {
    class: `badge route route-${badge.kind}${badge.failed ? ' route-failed' : ''} ${extra.class || ''}`.trim(),
    'data-tip': description,
    'aria-label': description,
    type: tag === 'button' ? 'button' : null,
    'data-region': tag === 'button' ? 'no-drag' : null,
    onClick: extra.onClick || null,
  }, children);
}
