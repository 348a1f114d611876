// The self-update state machine of the running browser.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/json.h"

namespace zelto {

class UpdateManager {
 public:
  using ChangeCallback = std::function<void()>;

  UpdateManager(std::filesystem::path data_dir, ChangeCallback on_change);
  ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // "idle", ..., "ready" once a package is staged.
  const std::string& state() const { return state_; }
  const std::filesystem::path& staged_path() const { return staged_path_; }

  // The update state for the settings page.
  json::Value ToJson() const;
  void Download();
  void Cancel();

 private:
  std::filesystem::path data_dir_;
  ChangeCallback on_change_;
  std::string state_ = "idle";
  std::filesystem::path staged_path_;
};

}  // namespace zelto
