// Moving tabs. An engine browser cannot change its request context, so a
// move into another network context reopens the page there as a new tab and
// lets the old one go without a closed-tab record.
#include <optional>
#include <string_view>

#include "browser/controller/browser_controller.h"
#include "browser/profiles/space_profiles.h"

namespace zelto {

void BrowserController::MoveTab(const std::string& tab_id, const std::string& space_id,
                                const std::string& folder_id, const std::string& before_id) {
  const core::Tab* tab = workspace_.FindTab(tab_id);
  if (!tab) return;
  const std::string target_space = space_id.empty() ? tab->space_id : space_id;
  if (!workspace_.FindSpace(target_space)) return;
  if (const core::Folder* folder = workspace_.FindFolder(folder_id); folder && folder->space_id != target_space) {
    return;
  }
  const std::string target_context = workspace_.NetworkContextFor(target_space, folder_id);
  const std::string current_context = workspace_.NetworkContextOf(*tab);
  // A pinned tab of an account dragged among the loose pinned tabs of its
  // space keeps its account in the model, so it stays where it runs.
  const bool pinned_account_stays = tab->pinned && workspace_.SessionOf(*tab) != tab->space_id &&
                                    folder_id.empty() && target_space == tab->space_id;
  if (target_space == tab->space_id && (target_context == current_context || pinned_account_stays)) {
    if (workspace_.MoveTab(tab_id, folder_id, before_id)) {
      ScheduleSave();
      PushState();
    }
    return;
  }
  if (space_profiles_ && workspace_.SessionOf(*tab) == workspace_.SessionFor(target_space, folder_id)) {
    space_profiles_->SyncSessionCookies(current_context);
  }
  ReopenTab(tab_id, target_space, folder_id, before_id);
}

void BrowserController::ReopenTab(const std::string& tab_id, const std::string& space_id,
                                  const std::string& folder_id, const std::string& before_id) {
  const core::Tab* tab = workspace_.FindTab(tab_id);
  if (!tab) return;
  const std::string url = tab->url;
  const std::string title = tab->title;
  const std::string favicon = tab->favicon_url;
  const bool stays_pinned = tab->pinned && space_id == tab->space_id;
  const bool was_active = tab_id == workspace_.active_tab_id();
  const std::string new_id = workspace_.AddTab(space_id, url, "", folder_id);
  if (new_id.empty()) return;
  // The page keeps its name and icon while it loads again in its new place.
  const auto kept = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
  };
  workspace_.UpdateTab(new_id, std::nullopt, kept(title), kept(favicon));
  if (!before_id.empty()) workspace_.MoveTab(new_id, folder_id, before_id);
  if (stays_pinned) workspace_.SetTabPinned(new_id, true);
  EnsureRuntime(new_id);
  if (was_active) ActivateTab(new_id, true);
  DiscardTab(tab_id);
  ScheduleSave();
  PushState();
}

}  // namespace zelto
