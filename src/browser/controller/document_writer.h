// The writes of the browser's own documents (workspace.json, history.json):
// on the file thread in the order asked, or at once on the UI thread, one
// writer at a time per file, the newest text last. A document whose damaged
// text could not be kept aside when it was read (a full disk) is not
// written over until that text is kept: each write tries again first.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zelto {

class DocumentWriter {
 public:
  // Replaces the atomic file write, for tests.
  using FileWriter = std::function<bool(const std::string& path, const std::string& text)>;

  void WriteInBackground(const std::filesystem::path& path, std::string text);
  void WriteNow(const std::filesystem::path& path, const std::string& text);
  // The damaged text of `path` still to keep aside; none means the file
  // itself is to be moved aside.
  void HoldDamagedText(const std::filesystem::path& path, std::optional<std::string> text);
  void SetFileWriterForTesting(FileWriter writer) { file_writer_ = std::move(writer); }

 private:
  // Keeps the held damage of `path` aside; false while it cannot, when the
  // write must not happen.
  bool KeepHeldDamage(const std::filesystem::path& path);

  FileWriter file_writer_;
  // By path: the damaged text still to keep aside, and whether a skipped
  // write was logged.
  struct HeldDamage {
    std::optional<std::string> text;
    bool reported = false;
  };
  std::map<std::string, HeldDamage> held_damage_;
};

// The path in double quotes, with backslashes and quotes escaped, as log
// lines name files.
std::string QuotedPath(const std::string& path);

}  // namespace zelto
