// The pages an extension shows of its own: the popup under its toolbar
// button, which grows and shrinks with its content within fixed bounds, and
// its options page in a tab.
#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_tabs.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/platform/localization.h"
#include "browser/profiles/space_profiles.h"
#include "browser/tabs/extension_popup.h"
#include "engine/closure_task.h"

namespace zelto {
namespace {

constexpr int32_t kPopupInitialWidth = 320;
constexpr int32_t kPopupInitialHeight = 200;
constexpr int32_t kPopupGapBelowToolbar = 4;
constexpr int32_t kPopupMinLeft = 8;

// Right-aligned with the button, just below the toolbar, never off the left.
Rect PopupRect(const Rect& toolbar, const Rect& anchor, int32_t width, int32_t height) {
  const int32_t x = std::max(kPopupMinLeft, toolbar.x + anchor.x + anchor.width - width);
  return {x, toolbar.y + toolbar.height + kPopupGapBelowToolbar, width, height};
}

}  // namespace

WebKitWebView* BrowserController::popup_view() const { return popup_client_ ? popup_client_->view() : nullptr; }

void BrowserController::OpenExtensionPopup(const std::string& extension_id, const Rect& button) {
  CloseExtensionPopup();
  const core::ExtensionInfo* entry =
      extensions_manager_ ? extensions_manager_->registry().Find(extension_id) : nullptr;
  if (!entry || !entry->enabled || !window_ || !space_profiles_) return;
  std::string popup = entry->popup;
  // A popup the extension set through its action API wins over the manifest's.
  if (extension_runtime_) {
    const json::Value state = extension_runtime_->ActionState(extension_id);
    if (state.is_object()) popup = json::Str(state, "popup");
  }
  while (popup.starts_with('/')) popup.erase(0, 1);
  if (popup.empty()) return;
  const std::string active = workspace_.active_tab_id();
  const std::string session = active.empty() ? workspace_.data.active_space_id : workspace_.SessionOf(active);
  const std::string context_id = active.empty() ? workspace_.NetworkContextFor(session, "")
                                                : workspace_.NetworkContextOf(active);
  engine::RequestContext context = space_profiles_->ReadyContextFor(context_id, "");
  if (!context) return;
  HideSheet(false);
  // Opening the popup is the user's gesture on the page shown.
  ext_tabs_->GrantActiveTab(extension_id);
  popup_client_ = ExtensionPopupClient::Create(this, context.get(),
                                               "chrome-extension://" + extension_id + "/" + popup);
  if (!popup_client_) return;
  popup_extension_id_ = extension_id;
  popup_anchor_ = button;
  window_->ShowPopup(popup_client_->view(),
                     PopupRect(window_->ToolbarBounds(), button, kPopupInitialWidth, kPopupInitialHeight));
}

void BrowserController::OnPopupResize(const PopupSize& size) {
  if (!window_ || !popup_client_) return;
  const int32_t width = std::clamp(size.width, ExtensionPopupClient::kMinWidth, ExtensionPopupClient::kMaxWidth);
  const int32_t height = std::clamp(size.height, ExtensionPopupClient::kMinHeight, ExtensionPopupClient::kMaxHeight);
  window_->MovePopup(PopupRect(window_->ToolbarBounds(), popup_anchor_, width, height));
}

void BrowserController::OnPopupClosed() {
  // Never inside the engine's callback.
  PostUiTask([] {
    if (BrowserController* controller = BrowserController::Get()) controller->CloseExtensionPopup();
  });
}

void BrowserController::CloseExtensionPopup() {
  if (!popup_client_) return;
  popup_client_->ClearDelegate();
  std::shared_ptr<ExtensionPopupClient> client = std::move(popup_client_);
  popup_client_.reset();
  popup_extension_id_.clear();
  if (window_) window_->ClosePopup();
}

void BrowserController::OpenUrlFromPopup(const std::string& url) {
  NewTab(workspace_.data.active_space_id, url, true, "", "");
}

void BrowserController::ShowExtensionsMenu(int32_t right, int32_t bottom) {
  WebKitWebView* toolbar = ui_browser(UiSurface::kToolbar);
  if (!window_ || !toolbar || !extensions_manager_) return;
  auto menu = engine::NativeMenu::Create();
  bool any = false;
  for (const core::ExtensionInfo& entry : extensions_manager_->entries()) {
    if (!entry.enabled || entry.pinned) continue;
    any = true;
    const json::Value action = extension_runtime_ ? extension_runtime_->ActionState(entry.id) : json::Value();
    const bool has_popup = action.is_object() ? !json::Str(action, "popup").empty() : !entry.popup.empty();
    const std::string label = action.is_object() ? json::Str(action, "title", entry.name) : entry.name;
    // The popup hangs from the menu's button, right-aligned with it.
    const Rect button{right - 1, 0, 1, bottom};
    menu->AddItem(label, [this, id = entry.id, has_popup, button] {
      if (has_popup) {
        OpenExtensionPopup(id, button);
      } else {
        ext_tabs_->ClickExtensionAction(id, [](bool) {});
      }
    });
  }
  if (any) menu->AddSeparator();
  menu->AddItem(l10n::Text("extensions.manageMenu"), [this] { Execute(Command::kExtensions); });
  const Rect bounds = window_->BoundsInWindow(GTK_WIDGET(toolbar));
  RunNativeMenu(menu, bounds.x + right, bounds.y + bottom, engine::NativeMenu::Anchor::kTopRight);
}

std::string BrowserController::ActiveLoginFolder() const {
  const std::string session = workspace_.SessionOf(workspace_.active_tab_id());
  return workspace_.FindFolder(session) ? session : "";
}

void BrowserController::OpenExtensionOptions(const std::string& extension_id) {
  const core::ExtensionInfo* entry =
      extensions_manager_ ? extensions_manager_->registry().Find(extension_id) : nullptr;
  if (!entry || entry->options.empty()) return;
  HideSheet(false);
  CloseExtensionPopup();
  std::string page = entry->options;
  while (page.starts_with('/')) page.erase(0, 1);
  NewTab(workspace_.data.active_space_id, "chrome-extension://" + extension_id + "/" + page, true, "",
         ActiveLoginFolder());
}

}  // namespace zelto
