// Bookmark and history operations. Each is a thin layer over one edit of
// the workspace's bookmarks or of the history: an id that names nothing
// leaves everything as it was.
#pragma once

#include <string>

namespace zelto {

class BrowserController;

class LibraryOperations {
 public:
  explicit LibraryOperations(BrowserController& controller);
  LibraryOperations(const LibraryOperations&) = delete;
  LibraryOperations& operator=(const LibraryOperations&) = delete;

  // Bookmarks the active tab's web page, or removes the bookmark of its
  // address when there is one.
  void ToggleBookmarkForActiveTab();
  std::string AddBookmark(const std::string& url, const std::string& title, const std::string& favicon_url);
  void RemoveBookmark(const std::string& bookmark_id);
  void RenameBookmark(const std::string& bookmark_id, const std::string& title);
  // Forgets the history entry of `url` in the space.
  void RemoveHistory(const std::string& url, const std::string& space_id);

 private:
  BrowserController& controller_;
};

}  // namespace zelto
