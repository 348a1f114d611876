// Runs at document start in every page and frame, in each extension's
// isolated world. It marks the world as shimmed; the extension runtime gives
// it the functions through which the browser delivers events and messages.
(function () {
  'use strict';
  if (globalThis.__tarvokContentShim) return;
  Object.defineProperty(globalThis, '__tarvokContentShim', {
    value: Object.freeze({ version: 1 }),
  });
})();
