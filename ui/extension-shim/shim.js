// Runs first in every context of an installed extension: its pages, its
// background scripts and its service worker (imported as a classic script or
// as a module, so it uses neither import nor export). It marks the context as
// shimmed; the extension runtime gives it the relayed tab and window APIs.
(function () {
  'use strict';
  if (globalThis.__tarvokShim) return;
  Object.defineProperty(globalThis, '__tarvokShim', {
    value: Object.freeze({ version: 1 }),
  });
})();
