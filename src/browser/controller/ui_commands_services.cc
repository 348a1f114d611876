// The UI commands that reach the managers and the application: proxy
// routing, the agent server, extensions, updates, downloads, shortcuts,
// settings, links and the application itself. Managers are looked up
// through the controller on every call.
#include <cmath>

#include "browser/controller/app_links.h"
#include "browser/controller/external_links.h"
#include "browser/controller/update_checks.h"
#include "browser/controller/browser_controller.h"
#include "browser/controller/settings_operations.h"
#include "browser/controller/shortcut_settings.h"
#include "browser/controller/appearance.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/download_list.h"
#include "browser/controller/extension_installs.h"
#include "browser/controller/extension_popup.h"
#include "browser/controller/extension_tabs.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/store_watch.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/mcp/server.h"
#include "browser/platform/platform.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/controller/ui_bridge.h"
#include "browser/update/update_manager.h"

namespace zelto {
namespace {

// The fallback is "", so to the commands below an absent key looks the same as an empty string.
std::string S(const json::Value& request, const char* key) { return json::Str(request, key, ""); }

// Download ids travel as numbers; anything else names no download.
uint32_t DownloadId(const json::Value& request) {
  const json::Value* member = json::Get(request, "id");
  if (!member || !member->is_number()) return 0;
  // A fraction is cut off, 7.9 to 7. The step through int64_t lets a negative number wrap as
  // integers do, -1 to 4294967295; casting a negative double straight to an unsigned type is
  // undefined.
  return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(member->get<double>())));
}

// The shared answer of commands whose manager does not exist. It gives no code, unlike the
// failures that name their reason.
json::Value NotOk() { return json::Value{{"ok", false}}; }

// The network session of the page that asked, or null when there is no view. The subscription
// commands pass it on to the manager.
WebKitNetworkSession* SessionOf(WebKitWebView* browser) {
  return browser ? webkit_web_view_get_network_session(browser) : nullptr;
}

// The handlers capture the controller as a raw pointer, so it must outlive the table. The proxy
// manager can be null and is tested in each handler that uses it.
void RegisterProxy(UiCommandTable& table, BrowserController* c) {
  table.Void("proxy.setTarget", [c](const json::Value& r) {
    const std::string kind = S(r, "kind"), id = S(r, "id"), proxy = S(r, "proxy");
    // A kind other than these three changes nothing, and the page still gets the null of a void
    // command.
    if (kind == "space") {
      c->proxy_routes().SetSpaceProxy(id, proxy);
    } else if (kind == "folder") {
      c->folders().SetFolderProxy(id, proxy);
    } else if (kind == "global") {
      // Goes through the same SetConfig as "proxy.setConfig", but the result is dropped because a
      // void command has no way to report it.
      if (ProxyManager* manager = c->proxy_manager()) manager->SetConfig("defaultProxy", json::Value(proxy));
    }
  });
  table.Json("proxy.import", [c](const json::Value& r) {
    ProxyManager* manager = c->proxy_manager();
    return manager ? manager->ImportNodes(S(r, "input"), S(r, "group")) : NotOk();
  });
  table.Json("proxy.nodeUpsert", [c](const json::Value& r) {
    ProxyManager* manager = c->proxy_manager();
    // The whole request is passed as the node, so the manager also sees the "cmd" member.
    return manager ? manager->UpsertNode(r) : NotOk();
  });
  // The link goes from here straight to the clipboard: the page that asks
  // never holds the login it carries.
  table.Json("proxy.copyNodeLink", [c](const json::Value& r) {
    ProxyManager* manager = c->proxy_manager();
    std::optional<std::string> link = manager ? manager->NodeShareLink(S(r, "id")) : std::nullopt;
    if (link) {
      platform::CopyText(*link);
      return json::Value{{"ok", true}};
    }
    // Asked only after no link came back, to tell the two reasons apart: a known node gives
    // "proxy.notExportable", an unknown id or a missing manager "proxy.nodeNotFound".
    const bool known = manager && manager->HasNode(S(r, "id"));
    return json::Value{{"ok", false}, {"code", known ? "proxy.notExportable" : "proxy.nodeNotFound"}};
  });
  table.Json("proxy.nodeRemove", [c](const json::Value& r) {
    ProxyManager* manager = c->proxy_manager();
    // False stands for a missing manager as well as for a removal that the manager reports as not
    // done.
    return json::Value(manager && manager->RemoveNode(S(r, "id")));
  });
  table.Void("proxy.nodeClear", [c](const json::Value& r) {
    if (ProxyManager* manager = c->proxy_manager()) manager->ClearNodes(S(r, "subscriptionId"));
  });
  table.Direct("proxy.subAdd", [c](const json::Value& r, WebKitWebView* browser, UiReply reply) {
    ProxyManager* manager = c->proxy_manager();
    // Without a manager the answer is given on the spot. Otherwise the manager receives a copy of
    // the reply and the duty to call it, so this handler must not answer as well.
    if (!manager) return reply(NotOk());
    manager->AddSubscription(S(r, "url"), S(r, "name"), SessionOf(browser), reply);
  });
  table.Direct("proxy.subRefresh", [c](const json::Value& r, WebKitWebView* browser, UiReply reply) {
    ProxyManager* manager = c->proxy_manager();
    if (!manager) return reply(NotOk());
    manager->RefreshSubscription(S(r, "id"), SessionOf(browser), reply);
  });
  table.Json("proxy.subRemove", [c](const json::Value& r) {
    ProxyManager* manager = c->proxy_manager();
    // The nodes go with their subscription unless the page sends "deleteNodes" as false.
    return json::Value(manager && manager->RemoveSubscription(S(r, "id"), json::Bool(r, "deleteNodes", true)));
  });
  table.Json("proxy.setConfig", [c](const json::Value& r) {
    // An absent value is refused here; a present null goes to the manager.
    const json::Value* value = json::Get(r, "value");
    ProxyManager* manager = c->proxy_manager();
    // The order of the tests matters: `value` and `manager` are checked before either is
    // dereferenced.
    return json::Value(value && manager && manager->SetConfig(S(r, "key"), *value));
  });
  table.Json("proxy.setCorePath", [c](const json::Value& r) {
    ProxyManager* manager = c->proxy_manager();
    // An empty code means success. A missing manager gets a code of its own, so the page can treat
    // it like any other failed save.
    const std::string code = manager ? manager->SetCorePath(S(r, "path")) : std::string("proxy.coreSaveFailed");
    return code.empty() ? json::Value{{"ok", true}} : json::Value{{"ok", false}, {"code", code}};
  });
  table.Direct("proxy.test", [c](const json::Value& r, WebKitWebView*, UiReply reply) {
    ProxyManager* manager = c->proxy_manager();
    if (!manager) return reply(NotOk());
    manager->TestLatency(S(r, "id"), reply);
  });
  table.Direct("proxy.detectLocal", [c](const json::Value& r, WebKitWebView*, UiReply reply) {
    ProxyManager* manager = c->proxy_manager();
    if (!manager) return reply(NotOk());
    // Found clients are to be added unless the page sends "autoAdd" as false.
    manager->DetectLocalClients(json::Bool(r, "autoAdd", true), reply);
  });
  table.Direct("proxy.checkIp", [c](const json::Value& r, WebKitWebView*, UiReply reply) {
    c->proxy_routes().CheckExitIpForContext(S(r, "spaceId"), S(r, "folderId"), reply);
  });
}

void RegisterAgentServer(UiCommandTable& table, BrowserController* c) {
  // Each member is optional and an absent one leaves its setting alone. The status is read last,
  // so the answer reflects the changes made by this same request.
  table.Json("mcp.setConfig", [c](const json::Value& r) {
    McpServer* server = c->mcp_server();
    if (!server) return json::Value::object();
    if (const json::Value* enabled = json::Get(r, "enabled")) {
      // A present value that is no boolean, null for instance, counts as true.
      server->SetEnabled(enabled->is_boolean() ? enabled->get<bool>() : true);
    }
    if (const json::Value* port = json::Get(r, "port")) {
      // A present value that is no number puts the port back to the default, so a null port works
      // as a reset.
      server->SetPort(port->is_number() ? json::Int(r, "port", McpServer::kDefaultPort) : McpServer::kDefaultPort);
    }
    if (json::Bool(r, "resetToken", false)) server->ResetToken();
    return server->PageStatus();
  });
  table.Direct("mcp.call", [c](const json::Value& r, WebKitWebView*, UiReply reply) {
    McpServer* server = c->mcp_server();
    if (!server) return reply(NotOk());
    // The request itself is the RPC message, passed on whole. The server gets the reply and
    // answers through it.
    server->HandleRpcOnUiThread(r, reply);
  });
}

void RegisterExtensions(UiCommandTable& table, BrowserController* c) {
  // The install commands only hand over the input and the reply; what the page receives is decided
  // by the code that takes them.
  table.Direct("ext.install", [c](const json::Value& r, WebKitWebView*, UiReply reply) {
    c->extension_installs().InstallExtension(S(r, "input"), reply);
  });
  table.Direct("ext.installFile", [c](const json::Value& r, WebKitWebView*, UiReply reply) {
    c->extension_installs().InstallExtensionFile(S(r, "path"), reply);
  });
  table.Direct("ext.pick", [c](const json::Value& r, WebKitWebView*, UiReply reply) {
    c->extension_installs().store_watch().PickExtensionFile(json::Bool(r, "folder", false), reply);
  });
  table.Void("ext.remove", [c](const json::Value& r) {
    if (ExtensionsManager* manager = c->extensions_manager()) manager->Remove(S(r, "id"));
  });
  table.Void("ext.enable", [c](const json::Value& r) {
    if (ExtensionsManager* manager = c->extensions_manager()) {
      // An absent value disables, while "ext.pin" below takes an absent value as true.
      manager->SetEnabled(S(r, "id"), json::Bool(r, "value", false));
    }
  });
  table.Void("ext.pin", [c](const json::Value& r) {
    if (ExtensionsManager* manager = c->extensions_manager()) manager->SetPinned(S(r, "id"), json::Bool(r, "value", true));
  });
  table.Void("ext.options", [c](const json::Value& r) { c->extension_installs().OpenExtensionOptions(S(r, "id")); });
  table.Void("ext.popup", [c](const json::Value& r) {
    // Position and size come from the page's request; parts that are absent count as 0.
    c->popup().OpenExtensionPopup(S(r, "id"),
                          Rect{json::Int(r, "x", 0), json::Int(r, "y", 0), json::Int(r, "w", 0), json::Int(r, "h", 0)});
  });
  table.Direct("ext.click", [c](const json::Value& r, WebKitWebView*, UiReply reply) {
    // The inner closure holds its own copy of the reply, so it still works if the click is
    // reported after this handler has returned. It turns the flag into an object such as
    // {"delivered": true}.
    c->ext_tabs().ClickExtensionAction(S(r, "id"),
                                       [reply](bool delivered) { reply(json::Value{{"delivered", delivered}}); });
  });
}

// Checking, installing and opening the page go through the controller's update helper; downloading
// and cancelling go to the manager directly and do nothing while there is none.
void RegisterUpdatesAndDownloads(UiCommandTable& table, BrowserController* c) {
  table.Void("update.check", [c](const json::Value&) { c->updates().CheckForUpdates(); });
  table.Void("update.download", [c](const json::Value&) {
    if (UpdateManager* manager = c->update_manager()) manager->Download();
  });
  table.Void("update.cancel", [c](const json::Value&) {
    if (UpdateManager* manager = c->update_manager()) manager->Cancel();
  });
  table.Void("update.install", [c](const json::Value&) { c->updates().InstallUpdate(); });
  table.Void("update.openPage", [c](const json::Value&) { c->updates().OpenUpdatePage(); });
  // Open and reveal are one call that differs in its flag: false here, true for "download.reveal".
  // A request without a numeric id arrives as id 0.
  table.Void("download.open", [c](const json::Value& r) { c->downloads().OpenDownload(DownloadId(r), false); });
  table.Void("download.reveal", [c](const json::Value& r) { c->downloads().OpenDownload(DownloadId(r), true); });
  table.Void("download.cancel", [c](const json::Value& r) { c->downloads().CancelDownload(DownloadId(r)); });
  table.Void("download.clear", [c](const json::Value&) { c->downloads().ClearDownloads(); });
  table.Void("download.openFolder", [](const json::Value&) { platform::OpenPath(platform::DownloadsDir()); });
}

void RegisterShortcutsAndSettings(UiCommandTable& table, BrowserController* c) {
  table.Direct("shortcuts.set", [c](const json::Value& r, WebKitWebView*, UiReply reply) {
    std::vector<std::string> keys;
    for (const json::Value& key : json::Arr(r, "keys")) {
      // Entries that are no strings are left out, so a list without usable keys reaches
      // SetShortcut empty.
      if (key.is_string()) keys.push_back(key.get<std::string>());
    }
    reply(c->shortcut_settings().SetShortcut(S(r, "id"), keys));
  });
  table.Void("shortcuts.reset", [c](const json::Value& r) { c->shortcut_settings().ResetShortcuts(S(r, "id")); });
  table.Void("shortcuts.record", [c](const json::Value& r) { c->shortcut_settings().RecordShortcut(json::Bool(r, "on", false)); });
  table.Json("settings.set", [c](const json::Value& r) {
    const json::Value* value = json::Get(r, "value");
    // A missing value is refused before the settings are touched; a present null is passed on for
    // SetSetting to judge.
    return json::Value(value && c->settings().SetSetting(S(r, "key"), *value));
  });
  table.Void("webdark.toggleSite", [c](const json::Value&) { c->appearance().ToggleWebDarkForActiveSite(); });
  table.Void("webdark.removeException", [c](const json::Value& r) { c->appearance().RemoveWebDarkException(S(r, "host")); });
  table.Void("ui.systemAppearance", [c](const json::Value&) { c->appearance().OnSystemAppearanceChanged(); });
  // Only the "choices" object is handed on, not the request around it.
  table.Void("onboarding.finish", [c](const json::Value& r) { c->settings().FinishOnboarding(json::Obj(r, "choices")); });
}

void RegisterApplication(UiCommandTable& table, BrowserController* c) {
  table.Void("app.quit", [c](const json::Value&) { c->close_sequence().RequestQuit(); });
  table.Void("app.restart", [c](const json::Value&) { c->close_sequence().RequestRestart(); });
  table.Json("app.defaultBrowser", [](const json::Value&) { return json::Value(platform::IsDefaultBrowser()); });
  table.Void("app.makeDefault", [](const json::Value&) { platform::MakeDefaultBrowser(); });
  table.Void("app.copyText", [](const json::Value& r) { platform::CopyText(S(r, "text")); });
  table.Void("external.open", [c](const json::Value& r) {
    // The choice is to be remembered only when the page asks for it; the same default holds for
    // "external.launch".
    c->external_links().OpenExternalChoice(S(r, "url"), S(r, "target"), json::Bool(r, "remember", false));
  });
  table.Void("external.launch", [c](const json::Value& r) {
    c->external_links().LaunchExternalApp(S(r, "url"), S(r, "origin"), json::Bool(r, "remember", false));
  });
  table.Void("site.forget", [c](const json::Value& r) { c->external_links().ForgetSiteSession(S(r, "host")); });
  table.Json("external.allowed", [c](const json::Value&) { return c->external_links().app_links().List(); });
  table.Json("external.revoke", [c](const json::Value& r) {
    c->external_links().app_links().Revoke(S(r, "scheme"), S(r, "origin"));
    // The answer is the list as it stands after the removal, so the page can redraw without
    // sending "external.allowed".
    return c->external_links().app_links().List();
  });
}

}  // namespace

// The families may register in any order as long as their names differ; for a name used twice the
// table keeps whichever came first.
void RegisterServiceCommands(UiCommandTable& table, BrowserController* controller) {
  RegisterProxy(table, controller);
  RegisterAgentServer(table, controller);
  RegisterExtensions(table, controller);
  RegisterUpdatesAndDownloads(table, controller);
  RegisterShortcutsAndSettings(table, controller);
  RegisterApplication(table, controller);
}

}  // namespace zelto
