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
  const built = globalThis.__tarvokBuildChrome(env, transport, 'page');
  globalThis.chrome = built.chrome;
  if (!globalThis.browser) globalThis.browser = built.chrome;
  Object.defineProperty(globalThis, '__tarvokEmit', { value: built.emit });
  Object.defineProperty(globalThis, '__tarvokOnMessage', { value: built.deliver });
  Object.defineProperty(globalThis, '__tarvokShim', { value: Object.freeze({ version: 2 }) });
})();
