// Builds the `chrome` namespace of one extension context. The browser puts
// this file in front of "shim.js" (extension pages and background pages)
// and "cs.js" (content scripts); each of those hands it the transport that
// carries a call to the browser and answers its reply ({ok} or {error}).
// It uses neither import nor export, so it runs as a classic script.
(function () {
  'use strict';
  if (globalThis.__tarvokBuildChrome) return;
  const NOT_SUPPORTED = 'Not supported in Tarvok: ';

  // The enumerations extensions read off the namespaces, as constants.
  const enumOf = (values) => Object.freeze(Object.fromEntries(values.map((v) => [v.toUpperCase().replace(/-/g, '_'), v])));
  const RUNTIME_ENUMS = {
    OnInstalledReason: enumOf(['install', 'update', 'chrome_update', 'shared_module_update']),
    OnRestartRequiredReason: enumOf(['app_update', 'os_update', 'periodic']),
    PlatformOs: enumOf(['mac', 'win', 'android', 'cros', 'linux', 'openbsd', 'fuchsia']),
    PlatformArch: enumOf(['arm', 'arm64', 'x86-32', 'x86-64', 'mips', 'mips64']),
    PlatformNaclArch: enumOf(['arm', 'x86-32', 'x86-64', 'mips', 'mips64']),
    RequestUpdateCheckStatus: enumOf(['throttled', 'no_update', 'update_available']),
    ContextType: enumOf(['TAB', 'POPUP', 'BACKGROUND', 'OFFSCREEN_DOCUMENT', 'SIDE_PANEL', 'DEVELOPER_TOOLS']),
  };
  const WINDOW_TYPES = enumOf(['normal', 'popup', 'panel', 'app', 'devtools']);
  const TABS_ENUMS = {
    TabStatus: enumOf(['unloaded', 'loading', 'complete']),
    MutedInfoReason: enumOf(['user', 'capture', 'extension']),
    WindowType: WINDOW_TYPES,
    ZoomSettingsMode: enumOf(['automatic', 'manual', 'disabled']),
    ZoomSettingsScope: enumOf(['per-origin', 'per-tab']),
    TAB_ID_NONE: -1,
    TAB_INDEX_NONE: -1,
  };
  const WINDOWS_ENUMS = {
    WindowType: WINDOW_TYPES,
    WindowState: enumOf(['normal', 'minimized', 'maximized', 'fullscreen', 'locked-fullscreen']),
    CreateType: enumOf(['normal', 'popup', 'panel']),
    WINDOW_ID_NONE: -1,
    WINDOW_ID_CURRENT: -2,
  };
  const SCRIPTING_ENUMS = { ExecutionWorld: enumOf(['ISOLATED', 'MAIN']), StyleOrigin: enumOf(['AUTHOR', 'USER']) };
  const STORAGE_ENUMS = { AccessLevel: enumOf(['TRUSTED_CONTEXTS', 'TRUSTED_AND_UNTRUSTED_CONTEXTS']) };

  // `onListen` (may be absent) hears the name of every event that gains its
  // first listener.
  function build(env, transport, kind, onListen) {
    const id = env.id;
    const listeners = new Map();
    const runtime = Object.assign({ id, lastError: undefined }, RUNTIME_ENUMS);

    function call(method, args) {
      return transport(method, args === undefined ? {} : args).then((reply) => {
        if (reply && Object.prototype.hasOwnProperty.call(reply, 'error')) throw new Error(String(reply.error));
        return reply ? reply.ok : undefined;
      });
    }
    // A function that answers a promise, or calls a trailing callback with
    // the result (and sets runtime.lastError on failure), as Chrome's do.
    function api(body) {
      return function (...args) {
        const callback = args.length && typeof args[args.length - 1] === 'function' ? args.pop() : null;
        const promise = Promise.resolve().then(() => body(...args));
        if (!callback) return promise;
        promise.then((value) => callback(value), (error) => {
          runtime.lastError = { message: error.message };
          try { callback(); } finally { runtime.lastError = undefined; }
        });
        return undefined;
      };
    }
    function event(name, onFirstListener) {
      const set = new Set();
      listeners.set(name, set);
      return {
        addListener(f) {
          if (typeof f !== 'function') return;
          if (!set.size && onFirstListener) onFirstListener();
          if (!set.size && onListen) onListen(name);
          set.add(f);
        },
        removeListener(f) { set.delete(f); },
        hasListener(f) { return set.has(f); },
        hasListeners() { return set.size > 0; },
      };
    }
    const missing = (method) => api(() => call(method, {}));

    runtime.getURL = (path) => 'chrome-extension://' + id + '/' + String(path || '').replace(/^\/+/, '');
    runtime.getManifest = () => JSON.parse(JSON.stringify(env.manifest || {}));
    runtime.sendMessage = api((...args) => {
      // (message), (message, options) or (extensionId, message[, options]).
      const message = args.length >= 2 && typeof args[0] === 'string' && (args[0] === id || args[0] === '') ? args[1] : args[0];
      return call('runtime.sendMessage', { message });
    });
    runtime.onMessage = event('runtime.onMessage');
    runtime.onInstalled = event('runtime.onInstalled');
    runtime.onStartup = event('runtime.onStartup');
    // Ports: a content script connects to its background; either end posts
    // and disconnects.
    const ports = new Map();
    function portEvent() {
      const set = new Set();
      return {
        addListener(f) { if (typeof f === 'function') set.add(f); },
        removeListener(f) { set.delete(f); },
        hasListener(f) { return set.has(f); },
        fire(args) { for (const f of set) { try { f(...args); } catch (e) { console.error(e); } } },
      };
    }
    function makePort(name, sender, id) {
      const queue = [];
      let open = true;
      const port = {
        name, sender, id,
        onMessage: portEvent(),
        onDisconnect: portEvent(),
        postMessage(message) {
          if (!open) throw new Error('Attempting to use a disconnected port object');
          if (port.id === undefined) queue.push(message);
          else call('runtime.portPost', { port: port.id, message }).catch(() => {});
        },
        disconnect() {
          if (!open) return;
          open = false;
          if (port.id === undefined) return;
          ports.delete(port.id);
          call('runtime.portClose', { port: port.id }).catch(() => {});
        },
        closed() { open = false; ports.delete(port.id); port.onDisconnect.fire([port]); },
        opened(newId) { port.id = newId; ports.set(newId, port); while (queue.length) port.postMessage(queue.shift()); },
      };
      if (id !== undefined) ports.set(id, port);
      return port;
    }
    runtime.connect = (...args) => {
      const info = args.find((a) => a && typeof a === 'object') || {};
      const port = makePort(String(info.name || ''), undefined, undefined);
      call('runtime.portOpen', { name: port.name }).then((id) => port.opened(id), (error) => {
        runtime.lastError = { message: error.message };
        try { port.closed(); } finally { runtime.lastError = undefined; }
      });
      return port;
    };
    runtime.onConnect = event('runtime.onConnect');
    function portEventFromBrowser(e) {
      if (e.kind === 'connect') {
        const port = makePort(e.name, e.sender, e.port);
        for (const f of listeners.get('runtime.onConnect') || []) { try { f(port); } catch (err) { console.error(err); } }
        return;
      }
      const port = ports.get(e.port);
      if (!port) return;
      if (e.kind === 'message') port.onMessage.fire([e.message, port]);
      else if (e.kind === 'disconnect') port.closed();
    }
    runtime.getPlatformInfo = api(() => ({ os: 'linux', arch: 'x86-64', nacl_arch: 'x86-64' }));
    runtime.openOptionsPage = api(() => call('runtime.openOptionsPage', {}));

    function area(name) {
      return {
        get: api((keys) => call('storage.get', { area: name, keys: keys === undefined ? null : keys })),
        set: api((items) => call('storage.set', { area: name, items })),
        remove: api((keys) => call('storage.remove', { area: name, keys })),
        clear: api(() => call('storage.clear', { area: name })),
        getBytesInUse: missing('storage.getBytesInUse'),
        onChanged: event('storage.' + name + '.onChanged'),
      };
    }
    const permissions = new Set(((env.manifest || {}).permissions || []).filter((p) => typeof p === 'string'));

    function message(name, substitutions) {
      const entry = (env.messages || {})[String(name).toLowerCase()];
      if (!entry || typeof entry.message !== 'string') {
        if (String(name) === '@@extension_id') return id;
        if (String(name) === '@@ui_locale') return String(env.language || 'en').replace(/-/g, '_');
        return '';
      }
      const subs = substitutions === undefined ? [] : [].concat(substitutions).map(String);
      const placeholders = entry.placeholders || {};
      let text = entry.message.replace(/\$([A-Za-z0-9_@]+)\$/g, (all, key) => {
        const holder = placeholders[key.toLowerCase()] || placeholders[key];
        return holder && typeof holder.content === 'string' ? holder.content : all;
      });
      text = text.replace(/\$(\d)/g, (all, n) => (n === '0' ? all : subs[Number(n) - 1] || ''));
      return text.replace(/\$\$/g, '$');
    }

    const chrome = {
      runtime,
      i18n: {
        getMessage: message,
        getUILanguage: () => String(env.language || 'en'),
        getAcceptLanguages: api(() => [String(env.language || 'en')]),
        detectLanguage: missing('i18n.detectLanguage'),
      },
    };
    if (permissions.has('storage') || permissions.has('unlimitedStorage')) {
      chrome.storage = Object.assign({ local: area('local'), sync: area('sync'), session: area('session'),
                                       onChanged: event('storage.onChanged') }, STORAGE_ENUMS);
    }

    if (kind === 'page') {
      const tabCall = (method) => api((tabId, rest) => call(method, Object.assign({ tabId }, rest || {})));
      // (tabId, details) or (details) of the tab calls that inject: code or
      // one file, into the top frame or every frame.
      const injection = (tabId, details, kind) => {
        if (tabId !== null && typeof tabId === 'object') { details = tabId; tabId = undefined; }
        const d = details || {};
        const args = { kind, allFrames: !!d.allFrames, files: d.file ? [String(d.file)] : [] };
        if (tabId !== undefined && tabId !== null) args.tabId = tabId;
        if (kind === 'js') args.code = d.code === undefined ? '' : String(d.code);
        else args.css = d.code === undefined ? '' : String(d.code);
        return args;
      };
      const listen = (name) => event(name, () => { call('events.listen', { name }).catch(() => {}); });
      chrome.tabs = Object.assign({}, TABS_ENUMS, {
        query: api((query) => call('tabs.query', { query: query || {} })),
        get: api((tabId) => call('tabs.get', { tabId })),
        getCurrent: api(() => call('tabs.getCurrent', { url: location.href })),
        create: api((props) => call('tabs.create', { props: props || {} })),
        update: api((tabId, props) => (typeof tabId === 'object' && tabId !== null
          ? call('tabs.update', { props: tabId }) : call('tabs.update', { tabId, props: props || {} }))),
        reload: api((tabId, props) => call('tabs.reload', Object.assign({ tabId }, props || {}))),
        goBack: api((tabId) => call('tabs.navigate', { tabId, delta: -1 })),
        goForward: api((tabId) => call('tabs.navigate', { tabId, delta: 1 })),
        duplicate: api((tabId) => call('tabs.duplicate', { tabId })),
        getZoom: api((tabId) => call('tabs.zoom', { tabId })),
        setZoom: api((tabId, factor) => call('tabs.zoom', { tabId, factor })),
        remove: api((tabIds) => call('tabs.remove', { tabIds: [].concat(tabIds) })),
        sendMessage: api((tabId, message) => call('tabs.sendMessage', { tabId, message })),
        captureVisibleTab: api((windowId, options) => call('tabs.capture', Object.assign({}, options || {}))),
        executeScript: api((tabId, details) => call('tabs.inject', injection(tabId, details, 'js'))
          .then((frames) => frames.map((f) => f.result))),
        insertCSS: api((tabId, details) => call('tabs.inject', injection(tabId, details, 'css')).then(() => undefined)),
        removeCSS: api((tabId, details) => call('tabs.inject', injection(tabId, details, 'remove-css')).then(() => undefined)),
        onCreated: listen('tabs.onCreated'),
        onUpdated: listen('tabs.onUpdated'),
        onRemoved: listen('tabs.onRemoved'),
        onActivated: listen('tabs.onActivated'),
      });
      chrome.windows = Object.assign({}, WINDOWS_ENUMS, {
        get: api((windowId, info) => call('windows.get', { populate: !!(info && info.populate) })),
        getCurrent: api((info) => call('windows.get', { populate: !!(info && info.populate) })),
        getLastFocused: api((info) => call('windows.get', { populate: !!(info && info.populate) })),
        getAll: api((info) => call('windows.get', { populate: !!(info && info.populate) }).then((w) => [w])),
        create: api((props) => call('windows.create', { props: props || {} })),
      });
      if (permissions.has('scripting')) {
        const target = (t) => {
          const args = { allFrames: !!(t && t.allFrames), files: [] };
          if (t && t.tabId !== undefined) args.tabId = t.tabId;
          if (t && Array.isArray(t.frameIds)) args.frameIds = t.frameIds.map(Number);
          return args;
        };
        chrome.scripting = Object.assign({}, SCRIPTING_ENUMS, {
          executeScript: api((injection) => {
            const i = injection || {};
            const args = Object.assign(target(i.target), { kind: 'js', files: [].concat(i.files || []), world: i.world || 'ISOLATED' });
            if (typeof i.func === 'function') {
              args.code = '(' + String(i.func) + ')(...' + JSON.stringify(i.args || []) + ')';
            }
            return call('tabs.inject', args);
          }),
          insertCSS: api((injection) => {
            const i = injection || {};
            return call('tabs.inject', Object.assign(target(i.target), { kind: 'css', css: String(i.css || ''), files: [].concat(i.files || []) }))
              .then(() => undefined);
          }),
          removeCSS: api((injection) => {
            const i = injection || {};
            return call('tabs.inject', Object.assign(target(i.target), { kind: 'remove-css', css: String(i.css || ''), files: [].concat(i.files || []) }))
              .then(() => undefined);
          }),
        });
      }
      const action = {};
      for (const name of ['setBadgeText', 'getBadgeText', 'setBadgeBackgroundColor', 'getBadgeBackgroundColor',
                          'setTitle', 'getTitle', 'setIcon', 'setPopup', 'getPopup', 'enable', 'disable']) {
        action[name] = api((details) => call('action.' + name, details || {}));
      }
      action.onClicked = event('action.onClicked');
      chrome.action = action;
      chrome.browserAction = action;
      for (const name of env.missing || []) {
        if (chrome[name]) continue;
        chrome[name] = new Proxy({}, {
          get: (target, prop) => (typeof prop !== 'string' || prop === 'then' ? undefined
            : prop.startsWith('on') ? event(name + '.' + prop) : missing(name + '.' + prop)),
        });
      }
    }

    // Called by the browser to run the listeners of an event; true when
    // there was at least one.
    function emit(name, args) {
      let delivered = false;
      for (const key of [name].concat(name.startsWith('storage.') ? ['storage.' + (args[1] || '') + '.onChanged'] : [])) {
        for (const f of listeners.get(key) || []) {
          delivered = true;
          try { f(...(key === name ? args : [args[0]])); } catch (e) { console.error(e); }
        }
      }
      return delivered;
    }
    // Runs the onMessage listeners; resolves {has, r, n} once one answered
    // or none will.
    function deliver(message, sender) {
      const set = listeners.get('runtime.onMessage') || new Set();
      return new Promise((resolve) => {
        let answered = false;
        let waiting = false;
        const respond = (value) => { if (!answered) { answered = true; resolve({ has: true, r: value === undefined ? null : value, n: set.size }); } };
        for (const f of set) {
          let result;
          try { result = f(message, sender, respond); } catch (e) { console.error(e); continue; }
          if (result === true) waiting = true;
          else if (result && typeof result.then === 'function') { waiting = true; result.then(respond, () => {}); }
        }
        if (!answered && !waiting) resolve({ has: false, r: null, n: set.size });
      });
    }
    return { chrome, emit, deliver, port: portEventFromBrowser };
  }

  // Makes a built namespace the context's own, with the functions through
  // which the browser delivers events and messages.
  function install(built, deliverName, markName) {
    globalThis.chrome = built.chrome;
    if (!globalThis.browser) globalThis.browser = built.chrome;
    Object.defineProperty(globalThis, '__tarvokEmit', { value: built.emit });
    Object.defineProperty(globalThis, deliverName, { value: built.deliver });
    Object.defineProperty(globalThis, '__tarvokPort', { value: built.port });
    Object.defineProperty(globalThis, markName, { value: Object.freeze({ version: 2 }) });
  }

  // How an extension's own pages and its worker call the browser: POST
  // requests to the extension's own origin, which tells the browser who is
  // calling.
  function callOwnOrigin(method, args) {
    return fetch('/__tarvok__/call/' + method, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(args),
    }).then((response) => response.json());
  }

  Object.defineProperty(globalThis, '__tarvokBuildChrome', { value: build });
  Object.defineProperty(globalThis, '__tarvokInstallChrome', { value: install });
  Object.defineProperty(globalThis, '__tarvokCallOwnOrigin', { value: callOwnOrigin });
})();
