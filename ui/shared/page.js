// Start-up shared by the UI pages: theme from the state, the localised
// document language, the pages' own tooltips, and redraws when theme or
// language change.

import { onState, start } from './bridge.js';
import { applyDocumentLanguage } from './l10n.js';
import { applyTheme, systemPrefersDark, themeFromState } from './theme.js';
import { installTooltips } from './tooltip.js';

// `options.tooltipHost` draws the page's tooltips elsewhere (see tooltip.js).
export function startPage(render, options = {}) {
  const root = document.documentElement;
  applyDocumentLanguage();
  installTooltips(options.tooltipHost || null);
  applyTheme(root, { dark: systemPrefersDark(), theme: 'plain', tint: false, accent: '#6E7BF2' });
  onState((state) => {
    applyTheme(root, themeFromState(state));
    applyDocumentLanguage();
    render(state);
  });
  start();
}
