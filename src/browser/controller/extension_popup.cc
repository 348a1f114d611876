/*
 * Opens one extension page at a time below its toolbar button, resizes it and takes it down.
 * Opening first closes the current popup, then checks the extension, the window and the login's
 * network context, and only then creates the client and shows its view. The client reports size
 * changes, closing and links back through the delegate methods. The client pointer is what marks a
 * popup as open, so closing empties it before the window is told.
 */
#include "browser/controller/extension_popup.h"

#include <algorithm>

#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_tabs.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/extensions/extension_runtime.h"
#include "browser/extensions/extensions_manager.h"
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
  // For a 30 wide button at 900 in a toolbar starting at 0, a 320 wide popup begins at 900 + 30 -
  // 320 = 610. With the button at 100 the sum is -190, and the popup begins at 8 instead.
  const int32_t x = std::max(kPopupMinLeft, toolbar.x + anchor.x + anchor.width - width);
  return {x, toolbar.y + toolbar.height + kPopupGapBelowToolbar, width, height};
}

}  // namespace

ExtensionPopup::ExtensionPopup(BrowserController& controller) : controller_(controller) {}

ExtensionPopup::~ExtensionPopup() {
  // The client may outlive this object for a moment; it must not call back.
  if (popup_client_) popup_client_->ClearDelegate();
}

WebKitWebView* ExtensionPopup::view() const { return popup_client_ ? popup_client_->view() : nullptr; }

void ExtensionPopup::OpenExtensionPopup(const std::string& extension_id, const Rect& button) {
  // Runs ahead of the checks, so the old popup goes even when the new one cannot open.
  CloseExtensionPopup();
  ExtensionsManager* manager = controller_.extensions_manager();
  const core::ExtensionInfo* entry = manager ? manager->registry().Find(extension_id) : nullptr;
  MainWindow* window = controller_.window();
  SpaceProfiles* profiles = controller_.space_profiles();
  if (!entry || !entry->enabled || !window || !profiles) return;
  std::string popup = entry->popup;
  // A popup the extension set through its action API wins over the manifest's.
  if (ExtensionRuntime* runtime = controller_.extension_runtime()) {
    const json::Value state = runtime->ActionState(extension_id);
    // An object replaces the manifest's popup even if its text is empty, and then nothing opens.
    if (state.is_object()) popup = json::Str(state, "popup");
  }
  while (popup.starts_with('/')) popup.erase(0, 1);
  if (popup.empty()) return;
  const core::Workspace& workspace = controller_.workspace();
  const std::string active = workspace.active_tab_id();
  // With no active tab the active space's own id serves as the session.
  const std::string session = active.empty() ? workspace.data.active_space_id : workspace.SessionOf(active);
  const std::string context_id =
      active.empty() ? workspace.NetworkContextFor(session, "") : workspace.NetworkContextOf(active);
  engine::RequestContext context = profiles->ReadyContextFor(context_id, "");
  if (!context) return;
  controller_.sheets().HideSheet(false);
  // Opening the popup is the user's gesture on the page shown.
  controller_.ext_tabs().GrantActiveTab(extension_id);
  popup_client_ = ExtensionPopupClient::Create(this, context.get(), "chrome-extension://" + extension_id + "/" + popup);
  if (!popup_client_) return;
  popup_extension_id_ = extension_id;
  popup_anchor_ = button;
  window->ShowPopup(popup_client_->view(),
                    PopupRect(window->ToolbarBounds(), button, kPopupInitialWidth, kPopupInitialHeight));
}

void ExtensionPopup::OnPopupResize(const PopupSize& size) {
  MainWindow* window = controller_.window();
  if (!window || !popup_client_) return;
  // The position is worked out again from the stored button, so growing from 320 to 400 moves the
  // left edge 80 to the left, down to the minimum.
  const int32_t width = std::clamp(size.width, ExtensionPopupClient::kMinWidth, ExtensionPopupClient::kMaxWidth);
  const int32_t height = std::clamp(size.height, ExtensionPopupClient::kMinHeight, ExtensionPopupClient::kMaxHeight);
  window->MovePopup(PopupRect(window->ToolbarBounds(), popup_anchor_, width, height));
}

void ExtensionPopup::OnPopupClosed() {
  // Never inside the engine's callback.
  PostUiTask([] {
    // The task captures nothing and asks for the controller again, since it may be gone by the
    // time the task runs.
    if (BrowserController* controller = BrowserController::Get()) controller->popup().CloseExtensionPopup();
  });
}

void ExtensionPopup::CloseExtensionPopup() {
  if (!popup_client_) return;
  // The delegate goes first so that closing cannot call back here. The local pointer keeps the
  // client alive until the window has closed the view, and the emptied member makes a nested call
  // return at once.
  popup_client_->ClearDelegate();
  std::shared_ptr<ExtensionPopupClient> client = std::move(popup_client_);
  popup_client_.reset();
  popup_extension_id_.clear();
  if (MainWindow* window = controller_.window()) window->ClosePopup();
}

void ExtensionPopup::OpenUrlFromPopup(const std::string& url) {
  controller_.NewTab(controller_.workspace().data.active_space_id, url, true, "", "");
}

}  // namespace zelto
