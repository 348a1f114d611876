// Folder operations: account folders with their own cookie jar and plain tab
// groups, and which folder of the active space is selected. An operation
// that changes the network context of tabs which stay in place reopens
// their live pages in the new request context; sleeping tabs take the new
// context when they are next shown.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelto {

class BrowserController;

class FolderOperations {
 public:
  explicit FolderOperations(BrowserController& controller);
  FolderOperations(const FolderOperations&) = delete;
  FolderOperations& operator=(const FolderOperations&) = delete;

  // A folder in `space_id` (the active space when it names none), inside
  // `parent_id` when that folder may hold it. A blank name takes the
  // numbered account name or the new group's name. The new folder becomes
  // the selected one and takes `tab_ids`; an account folder that takes no
  // tabs, or is given `open_url`, opens a tab of its own.
  std::string CreateFolder(const std::string& space_id, const std::string& name, const std::vector<std::string>& tab_ids,
                           bool isolated, const std::string& color, const std::string& open_url,
                           const std::string& parent_id, const std::string& proxy);
  void RenameFolder(const std::string& folder_id, const std::string& name);
  void SetFolderColor(const std::string& folder_id, const std::string& color);
  void SetFolderProxy(const std::string& folder_id, const std::string& proxy);
  // `parent_id` absent: the parent follows from `before_id` or is kept;
  // present and empty: the top level.
  void MoveFolder(const std::string& folder_id, const std::string& space_id, const std::string& before_id,
                  std::optional<std::string> parent_id);
  void SetFolderCollapsed(const std::string& folder_id, bool collapsed);
  // Selects a folder of the active space; an empty id clears the selection.
  void SelectFolder(const std::string& folder_id);
  // Closes the folder's tabs with it, or leaves them in its space.
  void DeleteFolder(const std::string& folder_id, bool close_tabs);

  // The selection as the tab operations set it, unchecked and without a
  // state push: the folder of the tab that became active, or none.
  void set_selected_folder_id(const std::string& folder_id) { selected_folder_id_ = folder_id; }
  const std::string& selected_folder_id() const { return selected_folder_id_; }
  // The selected folder while it is one of the active space's, else empty.
  std::string ActiveTargetFolder() const;
  // The folder of the login the user works in: the active tab's account
  // folder, else none.
  std::string ActiveLoginFolder() const;

  // Tab id to the network context it had before a folder operation.
  using FormerContexts = std::map<std::string, std::string>;
  // Reopens the live pages of the tabs whose network context is no longer
  // the one in `former`.
  void ReopenTabsWithNewLogin(const FormerContexts& former);

 private:
  BrowserController& controller_;
  std::string selected_folder_id_;
};

}  // namespace zelto
