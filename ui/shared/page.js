// Start-up shared by the UI pages: theme from the state, the localised
// document language, and redraws when either changes.

import { onState, start } from './bridge.js';
import { applyDocumentLanguage } from './l10n.js';
import { applyTheme, systemPrefersDark, themeFromState } from './theme.js';

export function startPage(render) {
  const root = document.documentElement;
  applyDocumentLanguage();
  applyTheme(root, { dark: systemPrefersDark(), theme: 'plain', tint: false, accent: '#6E7BF2' });
  onState((state) => {
    applyTheme(root, themeFromState(state));
    applyDocumentLanguage();
    render(state);
  });
  start();
}
