// One persistent request context (network session) per network context of
// the workspace, each with its own directory "Account-" + id below the user
// data directory, handed out once ready; and the in-memory context of the
// UI pages. The controller owns it; UI thread only.
#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/gobject_ptr.h"

namespace zelto {

class SpaceProfiles {
 public:
  using ReadyCallback = std::function<void(const std::string& context_id)>;

  SpaceProfiles(std::filesystem::path root, ReadyCallback on_ready);
  ~SpaceProfiles();
  SpaceProfiles(const SpaceProfiles&) = delete;
  SpaceProfiles& operator=(const SpaceProfiles&) = delete;

  // The context of `context_id` once it is ready, else null; the first call
  // creates it and readiness is reported later through the callback.
  WebKitNetworkSession* ReadyContextFor(const std::string& context_id, const std::string& cookie_source);
  // The UI pages' context; it registers the UI origin's pages.
  WebKitNetworkSession* ForUi();
  void SetColorScheme(const std::string& scheme);
  // Deletes the stored data of removed contexts; live and invalid ids are
  // skipped.
  void PurgeData(const std::vector<std::string>& ids);
  std::filesystem::path ProfileDir(const std::string& context_id) const;

 private:
  void MarkReady(const std::string& context_id);

  std::filesystem::path root_;
  ReadyCallback on_ready_;
  std::map<std::string, engine::GObjectPtr<WebKitNetworkSession>> contexts_;
  std::set<std::string> ready_;
  std::string color_scheme_ = "system";
  bool ui_registered_ = false;
  // Tells posted readiness reports whether this object still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zelto
