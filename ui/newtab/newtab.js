// The new-tab page. It runs in an ordinary tab (no command bridge): its data
// come from data.js (window.__ZELTO_NEWTAB__, the document of the tab's space
// or account), the browser calls window.zeltoNewTabData with the whole new
// document when it changes and window.zeltoNewTabLocale with the new
// localisation bundle when the language changes.

import { resolveUserInput } from './shared/input.js';
import { applyDocumentLanguage, engineName, setBundle, t } from './shared/l10n.js';
import { buildNewTab } from './shared/newtab_model.js';
import { applyTheme, kThemes, kWallpapers, systemPrefersDark } from './shared/theme.js';
import { icon, spaceGlyph } from './shared/ui_kit.js';
import { inkOn, obj } from './shared/values.js';
import { h, render } from './shared/vdom.js';

const kPalette = ['#6E7BF2', '#F08A5D', '#3FB68B', '#E36397', '#9B7BEA', '#E2B33C', '#3AA8C9', '#7C8798'];
const data = obj(window.__ZELTO_NEWTAB__);
const root = document.getElementById('newtab');
let searchInput = null;

setBundle(obj(data.localization));

function isDark(vm) {
  if (vm.appearance === 'dark') return true;
  if (vm.appearance === 'light') return false;
  return systemPrefersDark();
}

function search() {
  const text = searchInput ? searchInput.value : '';
  const vm = buildNewTab(data);
  const url = resolveUserInput(text, vm.searchUrl);
  // Without a search template a search yields no address; nothing to open.
  if (url && /^[a-z][a-z0-9+.-]*:/i.test(url)) window.location.href = url;
}

function identityView(vm) {
  if (!vm.spaceName) return null;
  const glyph = vm.account ? icon('account') : spaceGlyph({ icon: vm.spaceIcon, name: vm.spaceName });
  return h('div', { class: 'identity', title: vm.account ? t('newtab.accountOf', { name: vm.spaceName, space: vm.accountSpace }) : vm.spaceName },
    h('span', { class: 'glyph', 'aria-hidden': 'true' }, glyph),
    h('span', null, vm.spaceName),
    vm.account && vm.accountSpace ? h('span', { class: 'muted' }, `· ${vm.accountSpace}`) : null);
}

function shortcutView(shortcut) {
  const mark = shortcut.favicon
    ? h('img', { class: 'favicon', src: shortcut.favicon, alt: '' })
    : h('span', {
      class: 'monogram',
      style: { background: kPalette[shortcut.monogram.index], color: inkOn(kPalette[shortcut.monogram.index]) },
      'aria-hidden': 'true',
    }, shortcut.monogram.letter);
  return h('li', { key: shortcut.url },
    h('a', { class: 'shortcut', href: shortcut.url, title: `${shortcut.title}\n${shortcut.url}`, draggable: 'false' },
      h('span', { class: 'tile' }, mark),
      h('span', { class: 'label' }, shortcut.title)));
}

function draw() {
  const vm = buildNewTab(data);
  const rootEl = document.documentElement;
  applyTheme(rootEl, {
    dark: isDark(vm),
    theme: kThemes.includes(vm.theme) ? vm.theme : 'plain',
    tint: false,
    accent: vm.color || kPalette[0],
  });
  rootEl.dataset.wallpaper = kWallpapers.includes(vm.wallpaper) ? vm.wallpaper : 'theme';
  applyDocumentLanguage();
  document.title = t('tab.newTitle');
  const placeholder = vm.searchName ? t('newtab.searchWith', { engine: vm.searchName }) : t('newtab.search');
  render(root, [
    h('div', { key: 'wallpaper', class: 'wallpaper', 'aria-hidden': 'true' }),
    h('section', { key: 'center', class: 'center' },
      identityView(vm),
      h('div', { class: 'search', role: 'search' },
        icon('search'),
        h('input', {
          type: 'text',
          autocomplete: 'off',
          spellcheck: 'false',
          'aria-label': placeholder,
          placeholder,
          ref: (el) => { searchInput = el; },
          onKeyDown: (event) => {
            if (event.key === 'Enter' && !event.isComposing) {
              event.preventDefault();
              search();
            }
          },
        })),
      vm.showShortcuts && vm.shortcuts.length
        ? h('ul', { class: 'shortcuts', 'aria-label': t('newtab.shortcuts') }, vm.shortcuts.map(shortcutView))
        : null),
  ]);
}

window.zeltoNewTabData = (next) => {
  for (const key of Object.keys(data)) delete data[key];
  Object.assign(data, obj(next));
  setBundle(obj(data.localization));
  draw();
};

window.zeltoNewTabLocale = (bundle) => {
  // The engine's name came localised with the data: a custom engine carries
  // the generic search title, a known one its localised name.
  const generic = data.searchName === t('search.title');
  setBundle(obj(bundle));
  data.localization = bundle;
  data.searchName = generic ? t('search.title') : engineName(String(data.searchEngine || ''), data.searchName);
  draw();
};

if (typeof matchMedia === 'function') {
  // The browser gives every tab the colour scheme of the appearance
  // setting, so once the scheme changes under an open page the setting has
  // changed, and the page follows the scheme instead of the data it loaded.
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    data.appearance = 'system';
    draw();
  });
}

draw();
