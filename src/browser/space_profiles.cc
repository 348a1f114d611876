/*
 * Creates WebKit network sessions on demand and keeps them in `contexts_`. The first request for
 * an id builds its session and returns null; a posted task then enters the id in `ready_`,
 * registers the new tab scheme and runs the callback, after which the same request returns the
 * session. Purging works on the directories alone and passes over ids that have an entry in
 * `contexts_`.
 */
#include "browser/space_profiles.h"

#include <gtk/gtk.h>

#include <system_error>

#include "browser/newtab_scheme.h"
#include "browser/ui_scheme_handler.h"
#include "core/ids.h"
#include "engine/closure_task.h"
#include "engine/engine.h"
#include "engine/logging.h"

namespace zelto {

SpaceProfiles::SpaceProfiles(std::filesystem::path root, ReadyCallback on_ready)
    : root_(std::move(root)), on_ready_(std::move(on_ready)) {}

// Queued readiness tasks hold a weak pointer to this flag, so one that runs later finds it expired
// and does nothing.
SpaceProfiles::~SpaceProfiles() { *alive_ = false; }

// Does not check the id; callers here validate it before creating or deleting anything.
std::filesystem::path SpaceProfiles::ProfileDir(const std::string& context_id) const {
  return root_ / ("Account-" + context_id);
}

WebKitNetworkSession* SpaceProfiles::ReadyContextFor(const std::string& context_id, const std::string&) {
  if (!core::IsValidId(context_id)) {
    LOG(ERROR) << "refusing profile for invalid space id";
    return nullptr;
  }
  auto it = contexts_.find(context_id);
  if (it == contexts_.end()) {
    const std::string dir = ProfileDir(context_id).string();
    const std::string cache = (ProfileDir(context_id) / "Cache").string();
    auto session = engine::Adopt(webkit_network_session_new(dir.c_str(), cache.c_str()));
    const std::string cookies = (ProfileDir(context_id) / "cookies.sqlite").string();
    // Without this, WebKitGTK keeps the session's cookies in memory only.
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    contexts_.emplace(context_id, std::move(session));
    // A session is usable at once, but callers expect readiness to arrive
    // later, as it does for every new context.
    std::weak_ptr<bool> alive = alive_;
    PostUiTask([this, alive, context_id] {
      if (auto flag = alive.lock(); flag && *flag) MarkReady(context_id);
    });
    return nullptr;
  }
  // A repeat call before the posted task has run still gets null, but starts no second session.
  return ready_.count(context_id) ? it->second.get() : nullptr;
}

void SpaceProfiles::MarkReady(const std::string& context_id) {
  auto it = contexts_.find(context_id);
  // A failed insert means the id was already reported.
  if (it == contexts_.end() || !ready_.insert(context_id).second) return;
  newtab::RegisterSession(it->second.get(), context_id);
  if (on_ready_) on_ready_(context_id);
}

WebKitNetworkSession* SpaceProfiles::ForUi() {
  if (!ui_registered_) {
    ui_registered_ = true;
    RegisterUiSchemeHandler(CreateUiSchemeHandlerFactory());
    newtab::RegisterSchemeHandler();
  }
  return engine::UiNetworkSession();
}

void SpaceProfiles::SetColorScheme(const std::string& scheme) {
  color_scheme_ = scheme;
  // WebKitGTK follows one application-wide appearance.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    if (scheme == "dark" || scheme == "light") {
      // The property's change signal also reaches the attached tab views.
      g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == "dark", nullptr);
    }
  }
}

void SpaceProfiles::PurgeData(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (!core::IsValidId(id) || contexts_.count(id)) continue;
    std::error_code error;
    // With an error code, a failed deletion does not throw and the loop goes on.
    std::filesystem::remove_all(ProfileDir(id), error);
  }
}

}  // namespace zelto
