// The page interaction tools: clicking, filling fields, and pressing keys,
// scrolling, choosing options, hovering and focusing. The engine cannot make
// trusted input, so everything reaches the page as DOM events made in the
// page (with isTrusted false) and through the elements' own methods: click(),
// focus(), the native value setter and requestSubmit(). Right, middle and
// double clicks and clicks at a point go through the DevTools facade's mouse
// events, which do the same from a world of their own. All three tools find
// their element with one page-side search: by the number a snapshot wrote,
// by CSS selector, then by visible text and labels.
#include <charconv>
#include <cmath>

#include "browser/mcp/tools.h"

namespace zelto {
namespace {

// The shared target search. A password field's value is never compared
// with the agent's text, so a search cannot be used to guess it.
constexpr char kFindTarget[] = R"JS(
  const findTarget = (ref, selector, text) => {
    if (ref > 0) {
      const byRef = document.querySelector('[data-tarvok-ref="' + ref + '"]');
      if (byRef) return byRef;
    }
    if (selector) {
      try {
        const bySelector = document.querySelector(selector);
        if (bySelector) return bySelector;
      } catch (invalid) {}
    }
    const needle = text ? text.trim().toLowerCase() : '';
    if (!needle) return null;
    const control = (el) => (el.localName === 'label' && el.control) ? el.control : el;
    let partial = null;
    for (const el of document.querySelectorAll('a, button, input, textarea, select, label, [role="button"], ' +
        '[role="link"], [role="tab"], [role="menuitem"], [contenteditable="true"], span, div')) {
      const box = el.getBoundingClientRect();
      if (box.width <= 1 || box.height <= 1) continue;
      const shown = String(el.innerText || el.textContent || '').replace(/\s+/g, ' ').trim().toLowerCase();
      const secret = el instanceof HTMLInputElement && el.type === 'password';
      const label = String(el.getAttribute('aria-label') || el.placeholder || el.title ||
                           (secret ? '' : el.value) || '').trim().toLowerCase();
      if (shown === needle || label === needle) return control(el);
      if (!partial && ((shown.includes(needle) && shown.length < needle.length + 60) ||
                       (label && label.includes(needle)))) {
        partial = control(el);
      }
    }
    return partial;
  };
  const isSecret = (el) => el instanceof HTMLInputElement && el.type === 'password';
  const centre = (el) => {
    el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
    const box = el.getBoundingClientRect();
    return {x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2)};
  };
)JS";

// After `ref`, `selector`, `text`, `byPoint`, `x`, `y` and `pageClick`. A
// left click on an element runs the events of a user's click in their order
// around the element's own click(), which also follows links, toggles
// boxes and submits forms.
constexpr char kClickBody[] = R"JS(
  if (byPoint) {
    const hit = document.elementFromPoint(x, y);
    return {ok: true, x, y, tag: hit ? hit.tagName.toLowerCase() : ''};
  }
  const el = findTarget(ref, selector, text);
  if (!el) return {ok: false, error: 'Target element not found on page'};
  const point = centre(el);
  const canFocus = typeof el.focus === 'function';
  if (pageClick) {
    const fire = (Kind, name, buttons, extra) => el.dispatchEvent(new Kind(name, Object.assign({
      bubbles: true, cancelable: true, composed: true, view: window, clientX: point.x, clientY: point.y,
      button: 0, buttons, detail: 1}, extra)));
    const pointer = {pointerId: 1, pointerType: 'mouse', isPrimary: true};
    fire(PointerEvent, 'pointerover', 0, pointer);
    fire(MouseEvent, 'mouseover', 0);
    fire(PointerEvent, 'pointermove', 0, Object.assign({button: -1}, pointer));
    fire(MouseEvent, 'mousemove', 0);
    fire(PointerEvent, 'pointerdown', 1, pointer);
    if (fire(MouseEvent, 'mousedown', 1) && canFocus) el.focus({preventScroll: true});
    fire(PointerEvent, 'pointerup', 0, pointer);
    fire(MouseEvent, 'mouseup', 0);
    el.click();
  } else if (canFocus) {
    el.focus({preventScroll: true});
  }
  const shown = el.innerText || (isSecret(el) ? '' : el.value) || el.getAttribute('aria-label') || '';
  return {ok: true, x: point.x, y: point.y, alreadyClicked: pageClick, tag: el.tagName.toLowerCase(),
          text: String(shown).replace(/\s+/g, ' ').trim().slice(0, 80),
          href: typeof el.href === 'string' ? el.href : ''};
)JS";

// After `ref`, `selector`, `text`, `value`, `clear` and `pressEnter`. The
// native setter reaches the element past a framework's own value property,
// so controlled inputs see the change.
constexpr char kFillBody[] = R"JS(
  let el = findTarget(ref, selector, text);
  if (!el && !(ref > 0) && !selector && !text) el = document.activeElement;
  if (!el) return {ok: false, error: 'Input element not found'};
  el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
  if (typeof el.focus === 'function') el.focus();
  if (el.isContentEditable) {
    el.textContent = clear ? value : (el.textContent || '') + value;
    el.dispatchEvent(new InputEvent('input', {bubbles: true, data: value, inputType: 'insertText'}));
  } else {
    const next = clear ? value : (el.value ?? '') + value;
    const prototype = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    const descriptor = Object.getOwnPropertyDescriptor(prototype, 'value');
    if (descriptor && descriptor.set) descriptor.set.call(el, next); else el.value = next;
    el.dispatchEvent(new Event('input', {bubbles: true}));
    el.dispatchEvent(new Event('change', {bubbles: true}));
  }
  if (pressEnter) {
    for (const name of ['keydown', 'keypress', 'keyup']) {
      const key = new KeyboardEvent(name, {key: 'Enter', code: 'Enter', keyCode: 13, which: 13,
                                           bubbles: true, cancelable: true});
      if (key.keyCode !== 13) {
        Object.defineProperty(key, 'keyCode', {get: () => 13});
        Object.defineProperty(key, 'which', {get: () => 13});
      }
      el.dispatchEvent(key);
    }
    const form = el.form || (el.closest && el.closest('form'));
    if (form) {
      if (typeof form.requestSubmit === 'function') form.requestSubmit(); else form.submit();
    }
  }
  const answer = {ok: true, tag: el.tagName.toLowerCase()};
  if (isSecret(el)) answer.masked = true;
  else answer.value = el.value !== undefined ? String(el.value) : (el.textContent || '');
  return answer;
)JS";

// After `action`, `ref`, `selector`, `text`, `key`, `wanted`, `direction`
// and `amount`.
constexpr char kActionBody[] = R"JS(
  const el = findTarget(ref, selector, text);
  if (action === 'scroll') {
    if (el) el.scrollIntoView({block: 'center', behavior: 'instant'});
    else if (direction === 'top') window.scrollTo(0, 0);
    else if (direction === 'bottom') window.scrollTo(0, document.documentElement.scrollHeight);
    else if (direction === 'up') window.scrollBy(0, -amount);
    else window.scrollBy(0, amount);
    return {ok: true, scrollY: Math.round(window.scrollY)};
  }
  if (action === 'press_key') {
    const target = el || document.activeElement || document.body;
    if (typeof target.focus === 'function') target.focus();
    for (const name of ['keydown', 'keyup']) {
      target.dispatchEvent(new KeyboardEvent(name, {key, code: key, bubbles: true, cancelable: true}));
    }
    const form = key === 'Enter' && (target.form || (target.closest && target.closest('form')));
    if (form) {
      if (typeof form.requestSubmit === 'function') form.requestSubmit(); else form.submit();
    }
    return {ok: true, key};
  }
  if (!el) return {ok: false, error: 'Target element not found'};
  if (action === 'select_option') {
    const option = Array.from(el.options || []).find((candidate) => candidate.value === wanted ||
        candidate.text.trim() === wanted || candidate.text.includes(wanted));
    if (!option) return {ok: false, error: 'Option not found: ' + wanted};
    el.value = option.value;
    el.dispatchEvent(new Event('input', {bubbles: true}));
    el.dispatchEvent(new Event('change', {bubbles: true}));
    return {ok: true, selectedValue: el.value, selectedText: option.text};
  }
  if (action === 'hover' || action === 'focus') {
    el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
    if (typeof el.focus === 'function') el.focus();
    el.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
    el.dispatchEvent(new MouseEvent('mouseenter', {bubbles: false}));
    return {ok: true, action, tag: el.tagName.toLowerCase()};
  }
  return {ok: false, error: 'Unknown page action: ' + action};
)JS";

// Spells a flag as a JavaScript literal, for splicing into the constants that a script body reads.
const char* JsFlag(bool value) { return value ? "true" : "false"; }

// A coordinate with six digits after the point, whatever the locale.
std::string FixedNumber(double value) {
  // Infinity and NaN would be written as "inf" and "nan", which are not JavaScript numbers and
  // would break the script, so they become 0. An ordinary value such as 12.5 comes out as
  // "12.500000".
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, written.ptr);
}

// How the caller names an element. A `ref` of zero or less and empty texts mean "not given". When
// several are given, findTarget tries ref, then selector, then text, and moves on whenever one
// finds nothing.
struct Target {
  int32_t ref = 0;
  std::string selector;
  std::string text;
};

Target ReadTarget(const json::Value& arguments) {
  // Absent arguments take the "not given" values, so the result can go straight into a script
  // without further checks.
  return Target{json::Int(arguments, "ref", 0), json::Str(arguments, "selector", ""), json::Str(arguments, "text", "")};
}

// The opening of a tool script: the target's bindings and the search.
std::string ScriptStart(const Target& target) {
  // Leaves both the function and its body open: the caller appends its own `const` line, one of
  // the script bodies and the closing "})()", which runs the function at once and makes its
  // `return` the script's value. A ref of 7 starts the text with "(() => { const ref = 7, selector
  // = ". The texts pass through JsQuote because they land where JavaScript expects a string
  // expression. The wrapping function also keeps these constants out of the page's global scope.
  return "(() => { const ref = " + std::to_string(target.ref) + ", selector = " + JsQuote(target.selector) +
         ", text = " + JsQuote(target.text) + ";" + kFindTarget;
}

// Turns a script's value into the tool's answer: failures as tool errors
// with the page's message, or with the tool's own texts when there is none.
// Returns whether the value is a success, to be answered by the caller.
bool RefuseFailure(const McpServer::Reply& reply, bool ok, const json::Value& value, const std::string& error,
                   const char* failed, const char* not_found) {
  // First the cases where the script gave no usable answer. `error` counts only when evaluation
  // failed and left a text; a script that ran but returned something other than an object gets
  // `failed`.
  if (!ok || !value.is_object()) {
    reply(ToolError(!ok && !error.empty() ? error : failed));
    return false;
  }
  // Then the refusals the page code made itself. Its "ok" has to be the JSON value true, and its
  // presence is tested first because indexing a const object with a missing key is not allowed.
  // For example {ok: false, error: 'Option not found: XL'} is answered with that message, and {ok:
  // false} alone with `not_found`.
  if (!(json::Get(value, "ok") && value["ok"] == true)) {
    reply(ToolError(json::Str(value, "error", not_found)));
    return false;
  }
  return true;
}

// Shared by the fill and action tools, whose work is finished once the script returns; a click may
// need a second stage and so has its own callback. `failed` and `not_found` are captured as bare
// pointers and read when the evaluation ends, so callers have to pass string literals or other
// text that lives as long as the program.
void RunScript(McpToolCall& call, const std::string& tab_id, const std::string& script, const char* failed,
               const char* not_found) {
  call.server->EvalInTabMain(tab_id, script,
                             [tab_id, reply = call.reply, failed, not_found](bool ok, const json::Value& value,
                                                                             const std::string& error) {
                               if (!RefuseFailure(reply, ok, value, error, failed, not_found)) return;
                               // The page's object is passed on as it is, with the tab's id added.
                               // The id is written last, so it replaces any "tabId" the page may
                               // have put there.
                               json::Value answer = value;
                               answer["tabId"] = tab_id;
                               reply(ToolResult(answer, false));
                             });
}

}  // namespace

// Works in two stages. The script finds the element, scrolls it to the middle and, for a plain
// left click, also performs the click. For other clicks, and for clicks at a point, it only
// reports coordinates, and the callback then sends mouse events there through DevToolsCall.
void RunPageClick(McpToolCall& call) {
  const json::Value& arguments = call.arguments;
  const std::string tab_id = CallTabId(call);
  const Target target = ReadTarget(arguments);
  // Both coordinates are needed; one alone does not count as a point. When both are present they
  // win over ref, selector and text, because the script tests byPoint before it searches.
  const bool by_point = json::Get(arguments, "x") && json::Get(arguments, "y");
  const std::string button = json::Str(arguments, "button", "left");
  const bool double_click = json::Bool(arguments, "doubleClick", false);
  // Refused here, before any script runs in the page. RunPageFill has no such test, since its
  // script falls back to the focused element.
  if (target.ref <= 0 && target.selector.empty() && target.text.empty() && !by_point) {
    call.reply(ToolError("Provide at least one target: `ref`, `selector`, `text`, or `(x, y)`"));
    return;
  }
  // A left single click on an element is done in the page. A right or middle button or a double
  // click makes this false, and the script then only focuses the element.
  const bool page_click = button == "left" && !double_click;
  // The names declared here are the ones kClickBody reads, so the two have to change together.
  // Without a point x and y are bound as 0 and not used; they are still declared so that one body
  // serves both cases.
  const std::string script = ScriptStart(target) + "const byPoint = " + JsFlag(by_point) +
                             ", x = " + FixedNumber(json::Num(arguments, "x", 0)) +
                             ", y = " + FixedNumber(json::Num(arguments, "y", 0)) +
                             ", pageClick = " + JsFlag(page_click) + ";" + kClickBody + "})()";
  McpServer* server = call.server;
  // The callback may run after the server has gone. It captures the plain pointer together with
  // this weak one and tests the weak one before following the pointer.
  std::weak_ptr<bool> alive = server->liveness();
  server->EvalInTabMain(
      tab_id, script,
      [server, alive, tab_id, button, double_click, reply = call.reply](bool ok, const json::Value& value,
                                                                         const std::string& error) {
        if (!RefuseFailure(reply, ok, value, error, "Click failed", "Element not found")) return;
        McpController* controller = alive.expired() ? nullptr : server->controller();
        // The runtime is read now and not before the script, because the tab can be closed or lose
        // its browser while the script runs.
        std::optional<McpTabRuntime> runtime = controller ? controller->Runtime(tab_id) : std::nullopt;
        // "alreadyClicked" stops an element from being clicked twice. The answer for a point has
        // no such member, so a left click at a point reads as false and goes on to the mouse
        // events, even though page_click was true.
        if (!json::Bool(value, "alreadyClicked", false) && runtime && runtime->has_browser) {
          // For an element these are the rounded viewport coordinates of its centre, measured
          // after scrolling: a box with left 100 and width 41 gives x = Math.round(120.5) = 121.
          // For a point they are the caller's own numbers.
          const double x = json::Num(value, "x", 0);
          const double y = json::Num(value, "y", 0);
          // Captures by reference, which is enough because it is called only within this callback.
          // The completion is empty: the tool's answer does not wait for the events or depend on
          // their outcome.
          auto send = [&](const char* type, int count) {
            controller->DevToolsCall(
                tab_id, "Input.dispatchMouseEvent",
                json::Value{{"type", type}, {"x", x}, {"y", y}, {"button", button}, {"clickCount", count}},
                [](bool, const json::Value&) {});
          };
          // The move comes first, so the pointer is at the place before the button goes down.
          send("mouseMoved", 0);
          send("mousePressed", 1);
          send("mouseReleased", 1);
          // A double click is two full press and release pairs in which the count rises: pressed
          // 1, released 1, pressed 2, released 2. A single click ends after the first pair.
          if (double_click) {
            send("mousePressed", 2);
            send("mouseReleased", 2);
          }
        }
        // Carries what the script saw: for an element its tag, shortened text and link, for a
        // point only the tag of what lies there.
        json::Value answer = value;
        answer["tabId"] = tab_id;
        reply(ToolResult(answer, false));
      });
}

// Does everything in the page script, including the optional Enter key and form submission, so the
// generic RunScript is enough. With no target at all the text goes to whichever element has the
// focus.
void RunPageFill(McpToolCall& call) {
  const json::Value& arguments = call.arguments;
  // By default the value replaces the content, so a call without "value" empties the field. With
  // clear false it is appended: a field holding "ab" and a value of "c" end as "abc". Enter is
  // pressed only on request. The constants match the names in kFillBody.
  const std::string script = ScriptStart(ReadTarget(arguments)) +
                             "const value = " + JsQuote(json::Str(arguments, "value", "")) +
                             ", clear = " + JsFlag(json::Bool(arguments, "clear", true)) +
                             ", pressEnter = " + JsFlag(json::Bool(arguments, "pressEnter", false)) + ";" +
                             kFillBody + "})()";
  // The last text is used only when the page refuses without a message of its own.
  RunScript(call, CallTabId(call), script, "Fill failed", "Input not found");
}

void RunPageAction(McpToolCall& call) {
  const json::Value& arguments = call.arguments;
  const Target target = ReadTarget(arguments);
  std::string wanted = json::Str(arguments, "value", "");
  // Lets `text` name the option when no value is given: with ref 5 and text "Large", the ref finds
  // the list and "Large" picks the option. A given value takes precedence, and `text` then serves
  // only the search.
  if (wanted.empty()) wanted = target.text;
  // All constants are declared for each action, because kActionBody is one body that branches on
  // `action` and reads just those it needs. The defaults make a bare scroll go down by 550 pixels
  // and a bare press_key press Enter, which also submits a form around the target. `amount` is a
  // distance: "up" negates it, so 550 scrolls by -550, while "top" and "bottom" ignore it.
  const std::string script = ScriptStart(target) + "const action = " + JsQuote(json::Str(arguments, "action", "")) +
                             ", key = " + JsQuote(json::Str(arguments, "key", "Enter")) +
                             ", wanted = " + JsQuote(wanted) +
                             ", direction = " + JsQuote(json::Str(arguments, "direction", "down")) +
                             ", amount = " + std::to_string(json::Int(arguments, "amount", 550)) + ";" +
                             kActionBody + "})()";
  // An unknown action is not checked here. The script answers it with its own message, or with the
  // one for a missing element when the search found nothing.
  RunScript(call, CallTabId(call), script, "Action failed", "Action failed");
}

}  // namespace zelto
