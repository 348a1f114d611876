// Runs first in every extension page and background page (the browser puts
// "api.js" and the extension's own data in front of it). Calls go to the
// browser as POST requests to the extension's own origin, which tells the
// browser who is calling.
(function () {
  'use strict';
  if (globalThis.__tarvokShim || !globalThis.__tarvokBuildChrome || !globalThis.__tarvokEnv) return;
  const env = globalThis.__tarvokEnv;
  const transport = globalThis.__tarvokCallOwnOrigin;
  globalThis.__tarvokInstallChrome(globalThis.__tarvokBuildChrome(env, transport, 'page'), '__tarvokOnMessage',
                                   '__tarvokShim');
})();
