// The hidden page that hosts an extension's service worker (the browser
// puts the worker's address and type in front of it). What the browser
// evaluates in this page, events, messages and port traffic, is handed on
// to the worker; the worker says which events it listens to, so the browser
// learns at once whether an event was taken.
(function () {
  'use strict';
  const config = globalThis.__tarvokWorkerConfig;
  if (!config || globalThis.__tarvokWorker) return;
  const worker = new Worker(config.url, config.type === 'module' ? { type: 'module' } : {});
  const listening = new Set();
  const replies = new Map();
  let lastId = 0;
  const post = (message) => worker.postMessage(Object.assign({ __tarvok: 1 }, message));
  worker.addEventListener('message', (event) => {
    const data = event.data;
    if (!data || data.__tarvok !== 1) return;
    if (data.kind === 'listen') listening.add(data.name);
    else if (data.kind === 'reply') {
      const resolve = replies.get(data.id);
      replies.delete(data.id);
      if (resolve) resolve(data.value);
    }
  });
  worker.addEventListener('error', (event) => console.error('service worker:', event.message));
  Object.defineProperty(globalThis, '__tarvokWorker', { value: worker });
  Object.defineProperty(globalThis, '__tarvokEmit', {
    value: (name, args) => {
      post({ kind: 'emit', name, args });
      return listening.has(name) || (name === 'storage.onChanged' && [...listening].some((n) => n.startsWith('storage.')));
    },
  });
  Object.defineProperty(globalThis, '__tarvokOnMessage', {
    value: (message, sender) => new Promise((resolve) => {
      const id = ++lastId;
      replies.set(id, resolve);
      post({ kind: 'message', id, message, sender });
    }),
  });
  Object.defineProperty(globalThis, '__tarvokPort', { value: (event) => post({ kind: 'port', event }) });
})();
