// Runs at document start in every page and frame, in each extension's own
// script world, before the extension's content scripts (the browser puts
// "api.js" and the extension's own data in front of it). Calls go to the
// browser through a message handler that exists only in this world, out of
// the page's reach.
(function () {
  'use strict';
  if (globalThis.__tarvokContentShim || !globalThis.__tarvokBuildChrome || !globalThis.__tarvokEnv) return;
  const env = globalThis.__tarvokEnv;
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers && handlers['tarvokExt' + env.id];
  const transport = handler
    ? (method, args) => handler.postMessage({ method, args: JSON.stringify(args) }).then((text) => JSON.parse(text))
    : () => Promise.resolve({ error: 'Extension context invalidated.' });
  globalThis.__tarvokInstallChrome(globalThis.__tarvokBuildChrome(env, transport, 'content'), '__tarvokDeliver',
                                   '__tarvokContentShim');
})();
