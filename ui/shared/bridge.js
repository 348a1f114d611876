// The page side of the command bridge. Commands go to the browser through
// `window.zeltoQuery`, which the browser installs only in its own UI pages;
// state and events come back through `zelto._state` and `zelto._event`
// (see zelto.js, which defines the object before the first push).

import { bundleRevision, setBundle } from './l10n.js';

export class BridgeError extends Error {
  constructor(code, message) {
    super(message || 'bridge failure');
    this.code = code;
  }
}

function parseAnswer(text) {
  if (typeof text !== 'string') return text;
  try {
    return JSON.parse(text);
  } catch (_) {
    return text;
  }
}

// Sends one command and returns { promise, cancel }. The promise resolves
// with the parsed reply (null for commands without a result) and rejects
// with a BridgeError carrying the bridge's code (403, 400, 404; 0 when the
// page runs without the bridge, as in a plain browser during development).
export function queryCancelable(cmd, args) {
  let id = null;
  const promise = new Promise((resolve, reject) => {
    const fn = window.zeltoQuery;
    if (typeof fn !== 'function') {
      reject(new BridgeError(0, 'no bridge'));
      return;
    }
    const request = JSON.stringify(Object.assign({}, args || {}, { cmd }));
    id = fn({
      request,
      persistent: false,
      onSuccess: (text) => resolve(parseAnswer(text)),
      onFailure: (code, message) => reject(new BridgeError(code, message)),
    });
  });
  const cancel = () => {
    if (id != null && typeof window.zeltoQueryCancel === 'function') window.zeltoQueryCancel(id);
  };
  return { promise, cancel };
}

export function query(cmd, args) {
  return queryCancelable(cmd, args).promise;
}

// Fire and forget: for the void commands, whose answer carries nothing.
// Failures are logged, never thrown into the page's event handlers.
export function send(cmd, args) {
  query(cmd, args).catch((error) => {
    if (error && error.code !== 0) console.warn(`${cmd} failed:`, error.code, error.message);
  });
}

const stateListeners = new Set();
const eventListeners = new Map();
let latestState = null;
let frameRequested = false;
let fetchingBundle = null;

export function currentState() {
  return latestState;
}

// Listeners run at most once per animation frame with the newest document:
// pushes arrive up to every 16 ms, and a hidden page may get a burst.
export function onState(listener) {
  stateListeners.add(listener);
  if (latestState) listener(latestState);
  return () => stateListeners.delete(listener);
}

export function onEvent(name, listener) {
  if (!eventListeners.has(name)) eventListeners.set(name, new Set());
  eventListeners.get(name).add(listener);
  return () => eventListeners.get(name).delete(listener);
}

function notifyState() {
  frameRequested = false;
  const state = latestState;
  for (const listener of stateListeners) {
    try {
      listener(state);
    } catch (error) {
      console.error(error);
    }
  }
}

// Delivers state now, skipping the frame wait. The overlay handshakes use it:
// the browser pushes the state right before "open" or "peek", and the page
// must draw that state before it acknowledges.
export function flushState() {
  if (latestState) notifyState();
}

// Runs the callback once, at the next animation frame or after a short
// wait, whichever comes first: the overlay pages sit in hidden views until
// they answer their handshake, and a hidden view may not get frames.
export function afterFrame(callback, waitMs = 32) {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    callback();
  };
  requestAnimationFrame(run);
  setTimeout(run, waitMs);
}

function receiveState(doc) {
  if (!doc || typeof doc !== 'object') return;
  latestState = doc;
  refreshBundleIfChanged(doc);
  if (!frameRequested) {
    frameRequested = true;
    afterFrame(notifyState, 50);
  }
}

function receiveEvent(name, payload) {
  const listeners = eventListeners.get(name);
  if (!listeners) return;
  for (const listener of listeners) {
    try {
      listener(payload || {});
    } catch (error) {
      console.error(error);
    }
  }
}

// The state document carries the localisation bundle without its messages.
// When its revision moves on (the user switched language), fetch the whole
// bundle once and redraw.
function refreshBundleIfChanged(doc) {
  const revision = doc.localization && doc.localization.revision;
  if (!revision || revision === bundleRevision() || fetchingBundle === revision) return;
  fetchingBundle = revision;
  query('localization.get')
    .then((bundle) => {
      if (bundle && typeof bundle === 'object') setBundle(bundle);
      fetchingBundle = null;
      if (latestState) notifyState();
    })
    .catch(() => {
      fetchingBundle = null;
    });
}

// Connects the page to `window.zelto`, takes over what arrived before the
// modules ran and asks for the state when no push has come yet.
export function start() {
  const zelto = window.zelto || (window.zelto = {});
  zelto._onState = receiveState;
  zelto._onEvent = receiveEvent;
  // Draws the last pushed state at once; test and benchmark harnesses use it
  // to measure a push without waiting for a frame.
  zelto._flush = flushState;
  if (!zelto._state) zelto._state = receiveState;
  if (!zelto._event) zelto._event = receiveEvent;
  const pendingEvents = zelto._pendingEvents || [];
  zelto._pendingEvents = [];
  if (zelto._pendingState) {
    receiveState(zelto._pendingState);
    zelto._pendingState = null;
  } else {
    query('state.get').then((doc) => {
      if (!latestState) receiveState(doc);
    }).catch(() => {});
  }
  for (const [name, payload] of pendingEvents) receiveEvent(name, payload);
}
