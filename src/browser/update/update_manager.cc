#include "browser/update/update_manager.h"

namespace zelto {

UpdateManager::UpdateManager(std::filesystem::path data_dir, ChangeCallback on_change)
    : data_dir_(std::move(data_dir)), on_change_(std::move(on_change)) {}

UpdateManager::~UpdateManager() = default;

}  // namespace zelto
