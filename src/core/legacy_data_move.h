// The one-time move of the data directory that earlier builds kept under the
// old product name, so that an upgrade keeps the user's tabs, history and
// extensions.
#pragma once

#include <filesystem>
#include <string>

namespace zelto::core {

// The folder name and marker text of the data directory of earlier builds.
inline constexpr char kLegacyAppName[] = "Zelto";

// The file left in a moved directory to record that it came from an earlier
// build. Nothing reads it back.
inline constexpr char kLegacyMarkerFile[] = ".legacy-keychain";

// The file a move leaves in the moved directory until the rewrites below are
// done; a directory that still has it at the next start is finished then.
inline constexpr char kLegacyMovePendingFile[] = ".legacy-move-pending";

// Moves `old_dir` to `new_dir` when `new_dir` does not exist yet and `old_dir`
// is a directory, then rewrites what the old build stored with the old
// location in it: extension folder paths in "Extensions/registry.json" that
// are `old_dir` itself or lie below it, and addresses that begin with
// `old_scheme` + "://" in "workspace.json" and "history.json" (only when the
// schemes differ). An existing `new_dir` is never replaced or merged into, so
// the move happens at most once; only its rewrites are made again when an
// earlier start was interrupted between the move and their end. A file that
// is missing or not valid JSON is left as it is. True when the directory was
// moved, now or by that interrupted start.
bool MigrateLegacyDataDir(const std::filesystem::path& old_dir,
                          const std::filesystem::path& new_dir,
                          const std::string& old_scheme, const std::string& new_scheme);

}  // namespace zelto::core
