// Runs at document start in every page and frame, in each extension's own
// script world, before the extension's content scripts (the browser puts
// "api.js" and the extension's own data in front of it). Calls go to the
// browser through a native function the content-script module gives this
// world alone, out of the page's reach.
(function () {
  'use strict';
  if (globalThis.__tarvokContentShim || !globalThis.__tarvokBuildChrome || !globalThis.__tarvokEnv) return;
  const env = globalThis.__tarvokEnv;
  const post = globalThis.__tarvokNativePost;
  const pending = new Map();
  let lastId = 0;
  Object.defineProperty(globalThis, '__tarvokNativeReply', {
    value: (id, text) => {
      const resolve = pending.get(id);
      pending.delete(id);
      if (resolve) resolve(text);
    },
  });
  const transport = typeof post === 'function'
    ? (method, args) => new Promise((resolve) => {
      const id = ++lastId;
      pending.set(id, resolve);
      post(id, JSON.stringify({ method, args: JSON.stringify(args) }));
    }).then((text) => JSON.parse(text))
    : () => Promise.resolve({ error: 'Extension context invalidated.' });
  globalThis.__tarvokInstallChrome(globalThis.__tarvokBuildChrome(env, transport, 'content'), '__tarvokDeliver',
                                   '__tarvokContentShim');
})();
