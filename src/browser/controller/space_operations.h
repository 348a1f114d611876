// Space operations: creating, changing, ordering, activating and deleting
// spaces. Each is a thin layer over one workspace edit: an id that names
// nothing or an edit the model refuses leaves everything as it was.
#pragma once

#include <cstdint>
#include <string>

#include "core/workspace.h"

namespace zelto {

class BrowserController;

class SpaceOperations {
 public:
  explicit SpaceOperations(BrowserController& controller);
  SpaceOperations(const SpaceOperations&) = delete;
  SpaceOperations& operator=(const SpaceOperations&) = delete;

  // A blank name takes the new space's name.
  std::string CreateSpace(const std::string& name, const std::string& color, const std::string& icon,
                          const std::string& proxy);
  void UpdateSpace(const std::string& space_id, const core::Workspace::SpacePatch& patch);
  // The last space stays; the tabs of a deleted space close without their
  // pages' unload handlers.
  void DeleteSpace(const std::string& space_id);
  // Shows the space's active tab (a new tab when it has none) and clears the
  // folder selection.
  void ActivateSpace(const std::string& space_id);
  void MoveSpace(const std::string& space_id, const std::string& before_id);
  // Activates the space `offset` places away in the sidebar's order, around
  // the ends.
  void CycleSpace(int32_t offset);

 private:
  BrowserController& controller_;
};

}  // namespace zelto
