// Runs first in every extension page and background page (the browser puts
// "api.js" and the extension's own data in front of it). Calls go to the
// browser as POST requests to the extension's own origin, which tells the
// browser who is calling.
(function () {
  'use strict';
  if (globalThis.__tarvokShim || !globalThis.__tarvokBuildChrome || !globalThis.__tarvokEnv) return;
  const env = globalThis.__tarvokEnv;
  const transport = (method, args) =>
    fetch('/__tarvok__/call/' + method, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(args),
    }).then((response) => response.json());
  globalThis.__tarvokInstallChrome(globalThis.__tarvokBuildChrome(env, transport, 'page'), '__tarvokOnMessage',
                                   '__tarvokShim');
})();
