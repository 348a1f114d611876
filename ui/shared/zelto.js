// Loaded as a classic script at the top of every UI page, before the page's
// modules, so that `window.zelto` exists before the browser's first state
// push or event. Until the page's bridge module takes over, the latest state
// and the events are kept and handed over when it does.
(function () {
  'use strict';
  if (window.zelto) return;
  var kMaxQueuedEvents = 64;
  var zelto = {
    _pendingState: null,
    _pendingEvents: [],
    _onState: null,
    _onEvent: null,
    _state: function (doc) {
      if (zelto._onState) zelto._onState(doc);
      else zelto._pendingState = doc;
    },
    _event: function (name, payload) {
      if (zelto._onEvent) zelto._onEvent(name, payload);
      else if (zelto._pendingEvents.length < kMaxQueuedEvents) zelto._pendingEvents.push([name, payload]);
    },
  };
  window.zelto = zelto;
})();
