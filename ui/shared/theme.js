// Appearance, theme and accent on the document root. The tokens in
// tokens.css read data-appearance, data-theme and the --accent property.

import { arr, bool, inkOn, isHexColor, obj, readableOn, str } from './values.js';

// The window backgrounds of tokens.css.
const kLightWindow = '#F4F4F2';
const kDarkWindow = '#1E1E20';

export const kThemes = ['plain', 'mist', 'matcha', 'sakura', 'dusk', 'graphite'];
export const kWallpapers = ['theme', 'none', 'aurora', 'dawn', 'tide', 'ember', 'grid'];

// One accent at a time: the account the active tab lives in, else the
// active space.
export function accentFor(state) {
  const doc = obj(state);
  const active = obj(doc.active);
  const session = str(active.session);
  const account = arr(doc.folders).find((f) => f && f.id === session && bool(f.isolated));
  if (account && isHexColor(account.color)) return account.color;
  const space = arr(doc.spaces).find((s) => s && s.id === str(doc.activeSpaceId));
  if (space && isHexColor(space.color)) return space.color;
  return '#6E7BF2';
}

export function themeFromState(state) {
  const settings = obj(obj(state).settings);
  return {
    dark: typeof settings.darkAppearance === 'boolean' ? settings.darkAppearance : systemPrefersDark(),
    theme: kThemes.includes(settings.theme) ? settings.theme : 'plain',
    tint: bool(settings.spaceTint, true),
    accent: accentFor(state),
  };
}

export function systemPrefersDark() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
}

export function applyTheme(root, { dark, theme, tint, accent }) {
  const appearance = dark ? 'dark' : 'light';
  if (root.dataset.appearance !== appearance) root.dataset.appearance = appearance;
  if (root.dataset.theme !== theme) root.dataset.theme = theme;
  const tinted = tint ? 'on' : 'off';
  if (root.dataset.tint !== tinted) root.dataset.tint = tinted;
  const color = isHexColor(accent) ? accent : '#6E7BF2';
  // Text in the accent colour (the update hint, a recording prompt) keeps
  // 4.5:1 on the window's background of either appearance.
  const text = readableOn(color, dark ? kDarkWindow : kLightWindow);
  if (root.style.getPropertyValue('--accent') !== color || root.style.getPropertyValue('--accent-text') !== text) {
    root.style.setProperty('--accent', color);
    root.style.setProperty('--accent-ink', inkOn(color));
    root.style.setProperty('--accent-text', text);
  }
}
