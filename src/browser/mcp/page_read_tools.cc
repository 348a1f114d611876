// The page reading tools: a bounded snapshot of a page that numbers its
// interactive elements for the interaction tools, an agent's own expression
// evaluated in the page, and a wait for a page condition. Each composes its
// script anew from fixed text and quoted arguments.
#include <algorithm>
#include <memory>

#include "browser/mcp/tools.h"

namespace zelto {
namespace {

constexpr int32_t kWaitPollIntervalMs = 120;

// Runs in the page after `rootSel`, `maxEl` and `maxLen` are bound. The value
// of a password field is never read into the answer. The result crosses
// from the page as JSON text, several times faster than as an object.
constexpr char kSnapshotBody[] = R"JS(
  const collapse = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();
  const isSecret = (el) => el instanceof HTMLInputElement && el.type === 'password';
  const root = (rootSel && document.querySelector(rootSel)) || document.body || document.documentElement;
  const visible = (el) => {
    if (!(el instanceof Element)) return false;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0) return false;
    const box = el.getBoundingClientRect();
    return box.width > 1 && box.height > 1;
  };
  for (const el of document.querySelectorAll('[data-tarvok-ref]')) el.removeAttribute('data-tarvok-ref');
  const candidates = root ? root.querySelectorAll('a[href], button, input, textarea, select, summary, ' +
      '[role="button"], [role="link"], [role="tab"], [role="menuitem"], [role="checkbox"], [role="switch"], ' +
      '[role="combobox"], [contenteditable="true"], [onclick]') : [];
  // Numbers are written only after everything is read: each attribute
  // written would otherwise make the next style or layout read start over.
  const refs = new Map();
  const elements = [];
  for (const el of candidates) {
    if (elements.length >= maxEl) break;
    if (!visible(el)) continue;
    const ref = elements.length + 1;
    refs.set(el, ref);
    const box = el.getBoundingClientRect();
    const tag = el.tagName.toLowerCase();
    const record = {ref, tag, rect: {x: Math.round(box.left), y: Math.round(box.top),
                                     w: Math.round(box.width), h: Math.round(box.height)}};
    const text = collapse(el.innerText || el.textContent).slice(0, 120);
    if (text) record.text = text;
    const type = typeof el.type === 'string' ? el.type.toLowerCase() : '';
    if (type) record.type = type;
    const role = el.getAttribute('role');
    if (role) record.role = role;
    if (typeof el.href === 'string' && el.href) record.href = el.href.slice(0, 240);
    if (typeof el.placeholder === 'string' && el.placeholder) record.placeholder = el.placeholder.slice(0, 100);
    const labelElement = el.labels && el.labels[0];
    const label = collapse(el.getAttribute('aria-label') || el.getAttribute('title') ||
                           (labelElement ? labelElement.innerText : '')).slice(0, 100);
    if (label && label !== text) record.label = label;
    if (typeof el.checked === 'boolean' && (type === 'checkbox' || type === 'radio')) record.checked = el.checked;
    if (el.disabled === true) record.disabled = true;
    if (tag !== 'button' && !isSecret(el) && el.value !== undefined && el.value !== null && String(el.value) !== '') {
      record.value = String(el.value).slice(0, 120);
    }
    elements.push(record);
  }

  const skipped = new Set(['script', 'style', 'noscript', 'svg', 'path', 'template']);
  const marked = new Set(['a', 'button', 'input', 'select', 'textarea']);
  const blocks = new Set(['p', 'div', 'section', 'article', 'li', 'tr', 'br']);
  const pieces = [];
  // The walk ends once the text gathered fills the answer: the line feeds
  // and spaces tidied away below never shorten text, so what follows could
  // not show.
  let gathered = 0;
  const add = (piece, length = piece.length) => { pieces.push(piece); gathered += length; };
  // Depth first without recursion, so a deeply nested page cannot exhaust
  // the stack; a block's line feed is queued behind its children.
  const pending = root ? [root] : [];
  while (pending.length && gathered <= maxLen) {
    const node = pending.pop();
    if (typeof node === 'string') { pieces.push(node); continue; }
    if (node.nodeType === Node.TEXT_NODE) {
      const text = collapse(node.nodeValue);
      if (text) add(text);
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const name = node.localName;
    if (skipped.has(name)) continue;
    const style = getComputedStyle(node);
    if (style.display === 'none' || style.visibility === 'hidden') continue;
    if (/^h[1-6]$/.test(name)) {
      const text = collapse(node.innerText);
      if (text) add('\n' + '#'.repeat(Number(name[1])) + ' ' + text + '\n', Number(name[1]) + 1 + text.length);
      continue;
    }
    const ref = refs.get(node);
    if (ref && marked.has(name)) {
      const value = isSecret(node) ? '' : node.value;
      const label = collapse(node.innerText || value || node.placeholder || node.getAttribute('aria-label') || name);
      add('[ref=' + ref + ' ' + name + ': ' + label.slice(0, 80) + ']');
      continue;
    }
    if (blocks.has(name)) pending.push('\n');
    for (let child = node.lastChild; child; child = child.previousSibling) pending.push(child);
  }
  for (const [el, ref] of refs) el.setAttribute('data-tarvok-ref', String(ref));
  const content = pieces.join(' ').replace(/ *\n */g, '\n').replace(/\n{3,}/g, '\n\n').trim().slice(0, maxLen);
  const rootElement = document.documentElement;
  return JSON.stringify({
    title: document.title || '', url: location.href, readyState: document.readyState,
    scrollY: Math.round(window.scrollY || 0), scrollHeight: rootElement ? Math.round(rootElement.scrollHeight) : 0,
    viewportWidth: window.innerWidth, viewportHeight: window.innerHeight,
    elementCount: elements.length, elements, content,
  });
)JS";

// Runs in the page after `sel`, `txt` and `urlInc` are bound; every
// condition given must hold.
constexpr char kWaitBody[] = R"JS(
  if (urlInc && !location.href.includes(urlInc)) return {ready: false};
  if (sel) {
    const el = document.querySelector(sel);
    if (!el) return {ready: false};
    const box = el.getBoundingClientRect();
    if (box.width <= 0 && box.height <= 0) return {ready: false};
  }
  if (txt && !(document.body ? document.body.innerText : '').includes(txt)) return {ready: false};
  if (!urlInc && !sel && !txt && document.readyState !== 'complete') return {ready: false};
  return {ready: true, url: location.href, title: document.title, readyState: document.readyState};
)JS";

struct WaitPoll {
  McpServer* server = nullptr;
  std::weak_ptr<bool> alive;
  std::string tab_id;
  std::string script;
  McpServer::Reply reply;
};

void PollPage(std::shared_ptr<WaitPoll> poll, int32_t budget_ms) {
  if (poll->alive.expired()) return;
  McpServer* server = poll->server;
  server->EvalInTabMain(
      poll->tab_id, poll->script,
      [poll, budget_ms](bool ok, const json::Value& value, const std::string& error) mutable {
        if (ok && value.is_object() && json::Get(value, "ready") && value["ready"] == true) {
          json::Value answer = value;
          answer["ok"] = true;
          answer["tabId"] = poll->tab_id;
          poll->reply(ToolResult(answer, false));
          return;
        }
        if (budget_ms <= 0) {
          poll->reply(ToolError(!ok && !error.empty() ? error : "Timed out waiting for page condition"));
          return;
        }
        McpController* controller = poll->alive.expired() ? nullptr : poll->server->controller();
        if (!controller) return;
        controller->PostUiTaskAfter(
            [poll = std::move(poll), budget_ms]() mutable {
              PollPage(std::move(poll), budget_ms - kWaitPollIntervalMs);
            },
            kWaitPollIntervalMs);
      });
}

}  // namespace

std::string CallTabId(const McpToolCall& call) {
  return json::Str(call.arguments, "tabId", call.controller->workspace().active_tab_id());
}

void RunPageSnapshot(McpToolCall& call) {
  const std::string tab_id = CallTabId(call);
  const int32_t max_elements = std::clamp(json::Int(call.arguments, "maxElements", 120), 10, 500);
  const int32_t max_length = std::clamp(json::Int(call.arguments, "maxLength", 8000), 500, 100000);
  const std::string script = "(() => { const rootSel = " + JsQuote(json::Str(call.arguments, "selector", "")) +
                             "; const maxEl = " + std::to_string(max_elements) +
                             "; const maxLen = " + std::to_string(max_length) + ";" + kSnapshotBody + "})()";
  McpServer* server = call.server;
  std::weak_ptr<bool> alive = server->liveness();
  server->EvalInTabMain(tab_id, script,
                        [server, alive, tab_id, reply = call.reply](bool ok, const json::Value& value,
                                                                    const std::string& error) {
                          json::Value answer = value.is_string() ? json::Parse(value.get<std::string>()) : value;
                          if (!ok || !answer.is_object()) {
                            reply(ToolError(!ok && !error.empty() ? error : "Snapshot failed"));
                            return;
                          }
                          McpController* controller = alive.expired() ? nullptr : server->controller();
                          const core::Tab* tab = controller ? controller->workspace().FindTab(tab_id) : nullptr;
                          if (tab) {
                            answer["tabId"] = tab_id;
                            answer["spaceId"] = tab->space_id;
                            answer["folderId"] = tab->folder_id;
                            answer["sessionId"] = controller->workspace().SessionOf(*tab);
                          }
                          answer["ok"] = true;
                          reply(ToolResult(answer, false));
                        });
}

void RunPageEval(McpToolCall& call) {
  const std::string tab_id = CallTabId(call);
  const std::string expression = json::Str(call.arguments, "expression", "");
  if (expression.empty()) {
    call.reply(ToolError("Missing 'expression'"));
    return;
  }
  call.server->EvalInTabMain(tab_id, expression,
                             [tab_id, reply = call.reply](bool ok, const json::Value& value, const std::string& error) {
                               if (!ok) {
                                 reply(ToolError(error));
                                 return;
                               }
                               reply(ToolResult(json::Value{{"ok", true}, {"result", value}, {"tabId", tab_id}}, false));
                             });
}

void RunPageWait(McpToolCall& call) {
  auto poll = std::make_shared<WaitPoll>();
  poll->server = call.server;
  poll->alive = call.server->liveness();
  poll->tab_id = CallTabId(call);
  poll->script = "(() => { const sel = " + JsQuote(json::Str(call.arguments, "selector", "")) +
                 "; const txt = " + JsQuote(json::Str(call.arguments, "text", "")) +
                 "; const urlInc = " + JsQuote(json::Str(call.arguments, "urlIncludes", "")) + ";" + kWaitBody +
                 "})()";
  poll->reply = call.reply;
  PollPage(std::move(poll), std::clamp(json::Int(call.arguments, "timeoutMs", 8000), 100, 30000));
}

}  // namespace zelto
