// Loaded as a classic script at the top of every UI page, before the page's
// modules, so that `window.zelto` exists before the browser's first state
// push or event. Until the page's bridge module takes over, the latest state
// and the events are kept and handed over when it does.
//
// The browser numbers its documents. It sends a page the whole document
// once (`_state`) and after that only what changed (`_patch`, from the
// number the page holds to the next). Records and members a patch leaves
// alone stay the same objects, so the pages can tell them unchanged by
// identity. A patch for another number than the page holds means the page
// missed one: it asks for the whole document again.
(function () {
  'use strict';
  if (window.zelto) return;
  var kMaxQueuedEvents = 64;

  function deliver(doc) {
    if (zelto._onState) zelto._onState(doc);
    else zelto._pendingState = doc;
  }

  // Asks once; again only if the whole document has not come within a second.
  function resync() {
    zelto._doc = null;
    var now = Date.now();
    if (now - zelto._resyncing < 1000 || typeof window.zeltoQuery !== 'function') return;
    zelto._resyncing = now;
    var done = function () {};
    window.zeltoQuery({ request: '{"cmd":"state.resync"}', persistent: false, onSuccess: done, onFailure: done });
  }

  // The list `old` with the patch's records put in; null when the patch
  // does not fit it (a record or an id it does not know).
  function patchList(old, change) {
    var items = Array.isArray(change.items) ? change.items : [];
    var byId = new Map();
    var i;
    for (i = 0; i < items.length; i++) {
      if (!items[i] || typeof items[i].id !== 'string') return null;
      byId.set(items[i].id, items[i]);
    }
    if (!Array.isArray(change.order)) {
      var replaced = 0;
      var same = old.map(function (record) {
        var item = record && byId.get(record.id);
        if (!item) return record;
        replaced++;
        return item;
      });
      return replaced === byId.size ? same : null;
    }
    var kept = new Map();
    for (i = 0; i < old.length; i++) {
      if (old[i] && typeof old[i].id === 'string') kept.set(old[i].id, old[i]);
    }
    var next = [];
    for (i = 0; i < change.order.length; i++) {
      var id = change.order[i];
      var record = byId.get(id) || kept.get(id);
      if (!record) return null;
      next.push(record);
    }
    return next;
  }

  function applyPatch(doc, patch) {
    var next = {};
    var key;
    for (key in doc) next[key] = doc[key];
    var members = patch.members || {};
    for (key in members) next[key] = members[key];
    var lists = patch.lists || {};
    for (key in lists) {
      var list = patchList(Array.isArray(doc[key]) ? doc[key] : [], lists[key] || {});
      if (!list) return null;
      next[key] = list;
    }
    var removed = Array.isArray(patch.removed) ? patch.removed : [];
    for (var i = 0; i < removed.length; i++) delete next[removed[i]];
    return next;
  }

  var zelto = {
    _pendingState: null,
    _pendingEvents: [],
    _onState: null,
    _onEvent: null,
    _doc: null,
    _seq: 0,
    _resyncing: 0,
    _state: function (doc, seq) {
      if (!doc || typeof doc !== 'object') return;
      zelto._doc = doc;
      zelto._seq = seq;
      zelto._resyncing = 0;
      deliver(doc);
    },
    _patch: function (patch, base, seq) {
      var doc = zelto._doc && zelto._seq === base && patch && typeof patch === 'object'
        ? applyPatch(zelto._doc, patch) : null;
      if (!doc) {
        resync();
        return;
      }
      zelto._doc = doc;
      zelto._seq = seq;
      deliver(doc);
    },
    _event: function (name, payload) {
      if (zelto._onEvent) zelto._onEvent(name, payload);
      else if (zelto._pendingEvents.length < kMaxQueuedEvents) zelto._pendingEvents.push([name, payload]);
    },
  };
  window.zelto = zelto;
})();
