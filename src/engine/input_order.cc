#include "engine/input_order.h"

#include <algorithm>
#include <deque>
#include <string>

namespace zelto::engine {
namespace {

constexpr char kWorld[] = "zelto-input-order";
constexpr char kKeyCountKey[] = "zelto-input-order-keys";

// The page's side. `seen` counts the key presses the page has received; a
// click announced after `until` presses holds every pointer event of the
// primary button until `seen` reaches it, then gives the focus to the
// control under the press (or takes it from the field, as a press beside
// any control does) and hands the page the events it held, in their order:
// the press first, so that a control acting on the press (a drag, a resize
// handle, a menu) still sees it, then the release and the click if they were
// held too. However slow the machine, a click waits for as long as its keys
// are still coming: each key that arrives starts its wait afresh, and the
// wait is counted in turns of the page's own event loop, so a page or a
// browser held up by a loaded machine does not run it out. Only when the
// page has gone on running for a good while with none of the keys arriving
// (a key the engine kept for itself) does the click go ahead, so that such
// a key never costs a click; the count of keys seen stays true, so later
// clicks still wait for their own keys.
constexpr char kScript[] = R"JS((() => {
  // A click goes ahead without its keys only once the page has run this
  // many turns of this length, and at least this long, with no key coming.
  const kIdleTurnMs = 100;
  const kIdleTurns = 50;
  const kIdleMs = 8000;
  const kFocusable = 'input,textarea,select,button,a[href],[tabindex],[contenteditable]:not([contenteditable="false"])';
  const kTextTypes = ['text', 'search', 'url', 'tel', 'password', 'email', 'number', ''];
  // Modifiers pressed alone are left out on both sides.
  const kModifiers = ['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'Super', 'Hyper', 'OS', 'CapsLock', 'NumLock',
                      'ScrollLock', 'Fn'];
  let seen = 0;
  // When the last key came, and how many idle turns the page has run since.
  let lastKeyAt = performance.now();
  let idleTurns = 0;
  let watching = false;
  // The announced clicks, oldest first: each waits for its keys, and for the
  // clicks before it.
  const clicks = [];
  const focusAt = (target) => {
    const control = target.closest(kFocusable);
    if (control && !control.disabled) {
      control.focus();
      if (control.tagName === 'TEXTAREA' || (control.tagName === 'INPUT' && kTextTypes.includes(control.type))) {
        try { control.setSelectionRange(control.value.length, control.value.length); } catch (_) {}
      }
    } else if (document.activeElement && document.activeElement !== document.body) {
      document.activeElement.blur();
    }
  };
  const release = (click) => {
    click.released = true;
    const target = click.target instanceof Element && click.target.isConnected ? click.target : null;
    if (target) focusAt(target);
    // The press's own default (opening a list) does not come with a copy.
    if (target && target.tagName === 'SELECT' && click.events.length) {
      try { target.showPicker(); } catch (_) {}
    }
    for (const held of click.events.splice(0)) {
      if (!target || !held.target.isConnected) continue;
      const Type = held.type.startsWith('pointer') ? PointerEvent : MouseEvent;
      held.target.dispatchEvent(new Type(held.type, held.init));
    }
    if (target && click.held) {
      clicks.splice(clicks.indexOf(click), 1);
      target.dispatchEvent(new MouseEvent('click', click.held));
    }
  };
  const releaseCaughtUp = () => {
    for (const click of clicks.slice()) {
      if (click.released) continue;
      if (seen < click.until) return;
      release(click);
    }
  };
  // Lets the oldest waiting click go ahead once its keys have stopped
  // coming for good. `seen` is left as it is: keys that come after all are
  // still counted for the clicks behind.
  const watch = () => {
    if (watching) return;
    watching = true;
    const turn = () => {
      const waiting = clicks.find((click) => !click.released);
      if (!waiting) {
        watching = false;
        return;
      }
      idleTurns++;
      if (idleTurns >= kIdleTurns && performance.now() - lastKeyAt >= kIdleMs) {
        idleTurns = 0;
        release(waiting);
        releaseCaughtUp();
      }
      setTimeout(turn, kIdleTurnMs);
    };
    setTimeout(turn, kIdleTurnMs);
  };
  Object.defineProperty(globalThis, '__zeltoPointerAfterKeys', {
    value: (until) => {
      if (until <= seen && !clicks.some((click) => !click.released)) return;
      const click = { until, target: null, held: null, events: [], released: false, pointerDown: false };
      // The wait runs from the click, or from the last key if one comes.
      lastKeyAt = performance.now();
      idleTurns = 0;
      clicks.push(click);
      watch();
    },
  });
  // The last key before a click may bring its text in a message of its own,
  // so the click waits until that key is done with: its text is in, or it
  // was let go, or the next key comes (which then finds the click's focus in
  // place).
  addEventListener('keydown', (event) => {
    if (kModifiers.includes(event.key)) return;
    releaseCaughtUp();
    seen++;
    lastKeyAt = performance.now();
    idleTurns = 0;
  }, true);
  addEventListener('input', releaseCaughtUp, true);
  addEventListener('keyup', releaseCaughtUp, true);
  // What a held press or release is made again from.
  const copyOf = (event) => ({
    bubbles: true, cancelable: true, composed: true, detail: event.detail, button: event.button,
    buttons: event.buttons, clientX: event.clientX, clientY: event.clientY, screenX: event.screenX,
    screenY: event.screenY, ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey,
    metaKey: event.metaKey, pointerId: event.pointerId, pointerType: event.pointerType,
    isPrimary: event.isPrimary, width: event.width, height: event.height, pressure: event.pressure,
  });
  // The click the last press belongs to: its mouse events and its release
  // follow it.
  let current = null;
  const hold = (event) => {
    if (event.button !== 0 || !event.isTrusted) return;
    if (event.type === 'pointerdown' || (event.type === 'mousedown' && !(current && current.pointerDown))) {
      // A press that was let through before is over.
      for (const done of clicks.filter((c) => c.released && c.target)) clicks.splice(clicks.indexOf(done), 1);
      current = clicks.find((c) => !c.target) || null;
      if (!current) return;
      current.target = event.target;
      current.pointerDown = event.type === 'pointerdown';
    } else if (event.type === 'mousedown') {
      current.pointerDown = false;
    }
    const click = current;
    if (!click) return;
    if (event.type === 'click') {
      current = null;
      if (click.released) {
        clicks.splice(clicks.indexOf(click), 1);
        return;
      }
      click.held = {
        bubbles: true, cancelable: true, composed: true, detail: event.detail || 1, button: 0,
        clientX: event.clientX, clientY: event.clientY, screenX: event.screenX, screenY: event.screenY,
        ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey,
      };
    }
    if (click.released) return;
    if (event.type !== 'click') click.events.push({ type: event.type, target: event.target, init: copyOf(event) });
    // A pointer event's default would keep the mouse events from coming,
    // and the press is known by its mouse event too.
    if (!event.type.startsWith('pointer')) event.preventDefault();
    event.stopImmediatePropagation();
  };
  for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click']) addEventListener(type, hold, true);
})();)JS";

// The browser's side: the key presses handed on to the page of a view. A
// key the page leaves unhandled is put back on the display by WebKit, to go
// the way of unhandled keys through the window, and so passes the view's key
// handling a second time; the last presses counted are kept, so that such a
// key counts once. (Counted twice, it would leave every later click of the
// page waiting for a key that never comes.)
constexpr size_t kRecentKeys = 64;

struct KeyCounter {
  ~KeyCounter() { Forget(); }
  void Forget() {
    for (GdkEvent* event : recent) gdk_event_unref(event);
    recent.clear();
  }
  int count = 0;
  // Held, so that no later event can take the address of one of them.
  std::deque<GdkEvent*> recent;
};

KeyCounter* CounterOf(WebKitWebView* view, bool make) {
  auto* counter = static_cast<KeyCounter*>(g_object_get_data(G_OBJECT(view), kKeyCountKey));
  if (!counter && make) {
    counter = new KeyCounter();
    g_object_set_data_full(G_OBJECT(view), kKeyCountKey, counter,
                           +[](gpointer data) { delete static_cast<KeyCounter*>(data); });
  }
  return counter;
}

int KeyCount(WebKitWebView* view) {
  const KeyCounter* counter = CounterOf(view, false);
  return counter ? counter->count : 0;
}

gboolean OnEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer) {
  if (gdk_event_get_event_type(event) != GDK_BUTTON_PRESS || gdk_button_event_get_button(event) != GDK_BUTTON_PRIMARY) {
    return FALSE;
  }
  auto* view = WEBKIT_WEB_VIEW(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
  const int count = KeyCount(view);
  if (count == 0) return FALSE;
  // Sent ahead of the press itself, on the same way to the page.
  const std::string script = "globalThis.__zeltoPointerAfterKeys?.(" + std::to_string(count) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kWorld, nullptr, nullptr, nullptr, nullptr);
  return FALSE;
}

}  // namespace

void KeepClicksBehindKeys(WebKitWebView* view, WebKitUserContentManager* manager) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // A new document counts its keys from nought.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     if (KeyCounter* counter = CounterOf(view, false)) {
                       counter->count = 0;
                       counter->Forget();
                     }
                   }),
                   nullptr);
  // The capture phase runs before the view's own handling sends the press.
  GtkEventController* pointer = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(pointer, GTK_PHASE_CAPTURE);
  g_signal_connect(pointer, "event", G_CALLBACK(&OnEvent), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(view), pointer);
}

void NoteKeyPassedToPage(WebKitWebView* view, GdkEvent* event) {
  if (event && gdk_event_get_event_type(event) == GDK_KEY_PRESS && gdk_key_event_is_modifier(event)) return;
  KeyCounter* counter = CounterOf(view, true);
  if (event) {
    if (std::find(counter->recent.begin(), counter->recent.end(), event) != counter->recent.end()) return;
    counter->recent.push_back(gdk_event_ref(event));
    if (counter->recent.size() > kRecentKeys) {
      gdk_event_unref(counter->recent.front());
      counter->recent.pop_front();
    }
  }
  ++counter->count;
}

}  // namespace zelto::engine
