// Runs first in an extension's service worker, which the browser runs as a
// dedicated worker of the extension's origin hosted by its hidden
// background page (the browser puts "api.js" and the extension's own data in
// front of it, and the worker's own code after it). Calls go to the browser
// as POST requests to the extension's own origin, as from its pages; events,
// messages and ports arrive from the host page as posted messages, which the
// extension's own message listeners never see.
(function () {
  'use strict';
  if (globalThis.__tarvokShim || !globalThis.__tarvokBuildChrome || !globalThis.__tarvokEnv) return;
  const env = globalThis.__tarvokEnv;
  const transport = globalThis.__tarvokCallOwnOrigin;
  const toHost = (message) => self.postMessage(Object.assign({ __tarvok: 1 }, message));
  const built = globalThis.__tarvokBuildChrome(env, transport, 'page', (name) => toHost({ kind: 'listen', name }));
  globalThis.__tarvokInstallChrome(built, '__tarvokOnMessage', '__tarvokShim');
  self.addEventListener('message', (event) => {
    const data = event.data;
    if (!data || data.__tarvok !== 1 || event.source) return;
    event.stopImmediatePropagation();
    if (data.kind === 'emit') built.emit(data.name, data.args);
    else if (data.kind === 'port') built.port(data.event);
    else if (data.kind === 'message') {
      built.deliver(data.message, data.sender).then((value) => toHost({ kind: 'reply', id: data.id, value }));
    }
  });
})();
