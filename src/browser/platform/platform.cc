#include "browser/platform/platform.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "browser/platform/child_process.h"
#include "common/schemes.h"
#include "core/files.h"
#include "core/legacy_data_move.h"
#include "core/locale.h"
#include "engine/logging.h"
#include "engine/pointer.h"

namespace zelto::platform {
namespace {

// The URL scheme that earlier builds registered; addresses stored with it are
// rewritten when their data directory is moved into place.
constexpr char kLegacyScheme[] = "zelto";
constexpr char kDesktopEntryStem[] = "tarvok";
constexpr char kIconFileName[] = "tarvok.png";
constexpr char kDefaultUiFolder[] = "ui";
// Longest line read from a desktop tool's answer.
constexpr size_t kToolAnswerBytes = 255;

// Written once by InitPaths before other threads start, then only read.
std::filesystem::path g_user_data_dir;
std::filesystem::path g_ui_resources_dir;

// The value of an environment variable, empty when it is unset.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The first variable of `names` that is set and not empty, else empty.
std::string FirstSetEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = Env(name);
    if (!value.empty()) return value;
  }
  return {};
}

std::string ExecutablePath() {
  std::string target(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return {};
  target.resize(static_cast<size_t>(n));
  return target;
}

std::filesystem::path ExeDir() {
  std::string exe = ExecutablePath();
  if (!exe.empty()) return std::filesystem::path(exe).parent_path();
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::filesystem::path() : cwd;
}

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

void StartXdgOpen(const std::string& argument) {
  StartDetached({"xdg-open", argument}, ChildOutput::kInherit);
}

// The first line a desktop tool answers, without trailing blanks; empty when
// the tool is missing or says nothing.
std::string ToolAnswer(const std::vector<std::string>& argv) {
  std::string answer = RunForFirstLine(argv, kToolAnswerBytes).value_or("");
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
  return answer;
}

// The desktop entry set to open `mime_type`, without ".desktop"; empty when
// none is.
std::string DefaultApplicationFor(const std::string& mime_type) {
  std::string name = ToolAnswer({"xdg-mime", "query", "default", mime_type});
  constexpr std::string_view kSuffix = ".desktop";
  if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) {
    name.resize(name.size() - kSuffix.size());
  }
  return name;
}

// Hands a file or folder to the desktop. When the desktop names no
// application for its type the log says so; xdg-open still gets it, since
// some desktops open folders through their own tools instead.
void OpenWithDesktop(const std::filesystem::path& path) {
  const std::string type = ToolAnswer({"xdg-mime", "query", "filetype", path.string()});
  if (type.empty() || DefaultApplicationFor(type).empty()) {
    LOG(WARNING) << "no application is set to open " << path << (type.empty() ? "" : " (" + type + ")")
                 << " on this desktop";
  }
  StartXdgOpen(path.string());
}

// The scheme of `url` when it starts with a plain URL scheme, else empty.
std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeCharacter(url[i])) return {};
  }
  return url.substr(0, colon);
}

}  // namespace

void InitPaths() {
  std::filesystem::path base;
  if (std::string config = Env("XDG_CONFIG_HOME"); !config.empty()) {
    base = config;
  } else if (std::string home = Env("HOME"); !home.empty()) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = ExeDir();
  }

  std::filesystem::path user_data = base / kAppName;
  if (std::string overridden = Env("ZELTO_USER_DATA_DIR"); !overridden.empty()) {
    user_data = overridden;
  } else {
    core::MigrateLegacyDataDir(base / core::kLegacyAppName, user_data, kLegacyScheme, kUiScheme);
  }

  // The directory holds cookies, tokens and proxy passwords.
  core::MakeDirectories(user_data.string());
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(user_data, error);
  g_user_data_dir = error ? user_data : canonical;

  std::string ui_dir = Env("ZELTO_UI_DIR");
  if (!ui_dir.empty() && std::filesystem::is_directory(ui_dir, error)) {
    g_ui_resources_dir = ui_dir;
  } else {
    g_ui_resources_dir = ExeDir() / kDefaultUiFolder;
  }
}

std::filesystem::path UserDataDir() { return g_user_data_dir; }

std::filesystem::path UiResourcesDir() { return g_ui_resources_dir; }

std::filesystem::path AppIconPath() { return ExeDir() / kIconFileName; }

const char* OsName() { return "linux"; }

std::filesystem::path DownloadsDir() {
  if (std::string downloads = Env("XDG_DOWNLOAD_DIR"); !downloads.empty()) return downloads;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / "Downloads";
}

bool PrefersDarkMode() { return Env("GTK_THEME").find("dark") != std::string::npos; }

SystemLocale GetSystemLocale() {
  SystemLocale locale;
  const std::string messages = FirstSetEnv({"LC_ALL", "LC_MESSAGES", "LANG"});
  // The locale "C" (and "POSIX") asks for untranslated programs, so the
  // language list is ignored; "C.UTF-8" is an ordinary locale here.
  if (messages != "C" && messages != "POSIX") {
    std::string list = Env("LANGUAGE");
    size_t start = 0;
    while (!list.empty() && start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string tag = core::NormalizeLocale(std::string_view(list).substr(start, end - start));
      if (!tag.empty()) locale.languages.push_back(tag);
      start = end + 1;
    }
  }
  if (std::string tag = core::NormalizeLocale(messages); !tag.empty()) {
    locale.languages.push_back(tag);
  }

  const std::string format = FirstSetEnv({"LC_ALL", "LC_TIME", "LANG"});
  locale.formatLocale = core::NormalizeLocale(format);
  locale.region = core::LocaleRegion(format);
  return locale;
}

void OpenPath(const std::filesystem::path& path) { OpenWithDesktop(path); }

void RevealPath(const std::filesystem::path& path) { OpenWithDesktop(path.parent_path()); }

std::string ExternalHandlerName(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme.empty()) return {};
  std::string name = DefaultApplicationFor("x-scheme-handler/" + scheme);
  // Handing a URL to ourselves would only come back to this browser.
  if (name == kDesktopEntryStem) return {};
  return name;
}

bool OpenExternalUrl(const std::string& url) {
  if (ExternalHandlerName(url).empty()) {
    // The scheme alone: the rest of a link may carry a token.
    const std::string scheme = SchemeOf(url);
    LOG(WARNING) << "no other application is set to open "
                 << (scheme.empty() ? std::string("this link") : scheme + ": links") << " on this desktop";
    return false;
  }
  StartXdgOpen(url);
  return true;
}

bool IsDefaultBrowser() {
  std::optional<std::string> answer =
      RunForFirstLine({"xdg-settings", "get", "default-web-browser"}, kToolAnswerBytes);
  return answer && answer->starts_with(kDesktopEntryName);
}

void MakeDefaultBrowser() {
  StartDetached({"xdg-settings", "set", "default-web-browser", kDesktopEntryName},
                ChildOutput::kDiscard);
}

void CopyText(const std::string& text) {
  // Wayland first; the X tools also serve X programs under XWayland.
  static const std::vector<std::vector<std::string>> kClipboardTools = {
      {"wl-copy"},
      {"xclip", "-selection", "clipboard"},
      {"xsel", "--clipboard", "--input"},
  };
  for (const auto& tool : kClipboardTools) {
    if (RunWithInput(tool, text)) return;
  }
}

void RelaunchSelf() {
  std::string exe = ExecutablePath();
  if (exe.empty()) return;
  // After a package upgrade replaced the running file, the link names the old
  // inode with this suffix; the new file sits at the original path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) {
    std::string original = exe.substr(0, exe.size() - kDeleted.size());
    if (access(original.c_str(), X_OK) == 0) exe = original;
  }
  StartDetached({exe}, ChildOutput::kInherit);
}

namespace {

std::mutex g_update_hook_mutex;
PrepareUpdateHook g_prepare_update_hook;

PrepareUpdateHook PrepareUpdateForTesting() {
  std::lock_guard lock(g_update_hook_mutex);
  return g_prepare_update_hook;
}

}  // namespace

void SetSelfUpdateForTesting(PrepareUpdateHook prepare) {
  std::lock_guard lock(g_update_hook_mutex);
  g_prepare_update_hook = std::move(prepare);
}

bool CanSelfUpdate() { return static_cast<bool>(PrepareUpdateForTesting()); }

std::filesystem::path PrepareUpdate(const std::filesystem::path& package,
                                    const std::filesystem::path& version_dir,
                                    const std::string& version, std::string* error) {
  if (PrepareUpdateHook hook = PrepareUpdateForTesting()) return hook(package, version_dir, version, error);
  if (error) *error = "update.errInstall";
  return {};
}

bool ApplyUpdateAndRelaunch(const std::filesystem::path& staged_package) { return false; }

void RefreshLocalizedUi() {}

bool StyleFloatingPanel(NativeView view, int style) { return false; }

void FadePanel(NativeView view, double opacity, int duration_ms) {}

void UpdateStatusBubble(NativeWindow window, const std::string& text, int x, int bottom_margin, int width,
                        bool dark) {}

void AnimateDownloadFlight(NativeWindow window, const std::string& file_name, int from_x,
                           int from_y, int to_x, int to_y, bool reduced_motion) {}

void DecorateWindow(NativeWindow window) {}

bool CursorInWindow(NativeWindow window, int* x, int* y) {
  return engine::PointerInWindow(static_cast<GtkWindow*>(window), x, y);
}

void OnControllerReady() {}

bool UseCustomTitlebar() { return false; }

}  // namespace zelto::platform
