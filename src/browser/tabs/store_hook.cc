/*
 * Supplies the text of two scripts that pass an install request from a store page to the browser.
 * The page-world script catches a click or an API call, writes the target to an attribute of the
 * document element and fires a plain event. The relay script hears that event, takes the attribute
 * off again and posts its value to the message handler. The attribute name, the event name and the
 * handler name are spelled out in the scripts, so a change to one has to be made on both ends.
 */
#include "browser/tabs/store_hook.h"

namespace zelto {

// The click listener sits on the window in the capture phase, so it runs before the button's own
// handlers and can stop them. The words to leave alone are tested before the install pattern,
// because labels can match both: "已添加至 Chrome" contains "添加至" but also "已添加", so it is left to the
// page. A request 300 ms after the last is dropped, one after 600 ms passes. The setter on
// webstorePrivate patches an object the page assigns later, and a Proxy stands in where properties
// cannot be redefined.
const char* StoreHookScript() {
  return R"JS((function () {
  'use strict';
  if (window.__tarvokWebstoreHooked) return;
  window.__tarvokWebstoreHooked = true;
  let last = 0;
  function trigger(target, callback) {
    const now = Date.now();
    if (now - last < 600) return;
    last = now;
    const value = typeof target === 'string' && target ? target : location.href;
    // Objects do not cross script worlds; the request travels in the event's
    // type and an attribute of the document.
    document.documentElement.setAttribute('data-tarvok-store-install', String(value));
    document.dispatchEvent(new Event('__tarvokStoreInstall'));
    if (typeof callback === 'function') setTimeout(() => { try { callback('user_cancelled'); } catch (e) {} }, 250);
  }
  const leaveAlone = ['remove', 'uninstall', '移除', '删除', '卸载', '已添加', 'added', 'rate', 'review', '评价',
                      '举报', 'report', 'share', '分享'];
  const install = /add to chrome|添加至|添加到|加到\s*chrome|获取|\bget\b|install|安装/i;
  window.addEventListener('click', (event) => {
    if (!/\/detail\//i.test(location.pathname)) return;
    const target = event.target instanceof Element ? event.target : null;
    const button = target && target.closest('button, [role="button"]');
    if (!button || button.disabled || button.getAttribute('aria-disabled') === 'true') return;
    const text = ((button.innerText || button.textContent || '') + ' ' + (button.getAttribute('aria-label') || '')).trim();
    if (!text) return;
    const lower = text.toLowerCase();
    if (leaveAlone.some((word) => lower.includes(word))) return;
    if (!install.test(text)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    trigger(location.href);
  }, true);
  function patch(api) {
    if (!api || (typeof api !== 'object' && typeof api !== 'function') || api.__tarvokPatched) return api;
    const begin = (details, callback) =>
      trigger(details && typeof details === 'object' && details.id ? String(details.id) : location.href, callback);
    const complete = (id, callback) => { if (typeof callback === 'function') callback(); };
    try {
      Object.defineProperty(api, 'beginInstallWithManifest3', { value: begin, configurable: true, writable: true });
      Object.defineProperty(api, 'completeInstall', { value: complete, configurable: true, writable: true });
      Object.defineProperty(api, '__tarvokPatched', { value: true });
      return api;
    } catch (e) {
      return new Proxy(api, {
        get: (object, name) => (name === 'beginInstallWithManifest3' ? begin : name === 'completeInstall' ? complete
          : typeof object[name] === 'function' ? object[name].bind(object) : object[name]),
      });
    }
  }
  try {
    if (window.chrome) {
      let current = patch(window.chrome.webstorePrivate);
      Object.defineProperty(window.chrome, 'webstorePrivate', {
        configurable: true,
        get: () => current,
        set: (value) => { current = patch(value); },
      });
    }
  } catch (e) {}
})();)JS";
}

// Event dispatch is synchronous, so the attribute is still set when the listener reads it.
// Removing it before posting means a value is used once, and a bare event without the attribute
// posts nothing.
const char* StoreRelayScript() {
  return R"JS((function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvokStoreInstall;
  if (!handler) return;
  document.addEventListener('__tarvokStoreInstall', () => {
    const root = document.documentElement;
    const target = root && root.getAttribute('data-tarvok-store-install');
    if (root) root.removeAttribute('data-tarvok-store-install');
    if (target !== null) handler.postMessage(target);
  });
})();)JS";
}

}  // namespace zelto
