// Everything that depends on the desktop operating system: where the user
// data and the UI files live, the system's languages and dark preference, the
// desktop's tools for opening files and URLs, default-browser registration,
// the clipboard, relaunching, and the native hooks that the window and update
// code call. This is the Linux implementation: desktop integration goes
// through xdg-utils and the clipboard tools found in the search path, and a
// missing or failing tool gives the neutral answer of its operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelto::platform {

// The name of the desktop entry under which the browser registers itself.
inline constexpr char kDesktopEntryName[] = "tarvok.desktop";

// The system's language preferences, read from the locale environment.
struct SystemLocale {
  // Preferred UI languages, most preferred first; may repeat, may be empty.
  std::vector<std::string> languages;
  // Two-letter region of the format locale, or empty.
  std::string region;
  // Canonical tag of the locale for dates and numbers, or empty.
  std::string formatLocale;
  // Preferred hour cycle; the Linux locale environment has none.
  std::string hourCycle;
};

// Native handles as the window code holds them (a GtkWidget or GtkWindow).
using NativeView = void*;
using NativeWindow = void*;

// Resolves, creates and stores the user data directory (moving an earlier
// build's directory into place first) and the UI directory. Runs once on the
// main thread before any other thread exists; the two paths may be read from
// any thread afterwards.
void InitPaths();
std::filesystem::path UserDataDir();
std::filesystem::path UiResourcesDir();

// "tarvok.png" beside the executable.
std::filesystem::path AppIconPath();
const char* OsName();
// XDG_DOWNLOAD_DIR, else ~/Downloads; neither created nor checked.
std::filesystem::path DownloadsDir();
// True when GTK_THEME names a dark variant ("Adwaita:dark").
bool PrefersDarkMode();
SystemLocale GetSystemLocale();

// Open a file or folder, or the folder holding a file, with the desktop's
// handler. They return at once.
void OpenPath(const std::filesystem::path& path);
void RevealPath(const std::filesystem::path& path);

// The desktop entry name (without ".desktop") of the application registered
// for the URL's scheme, or empty when there is none, when it is this browser,
// or when the scheme is not a plain URL scheme.
std::string ExternalHandlerName(const std::string& url);
// Hands the URL to its registered application; false when there is none.
bool OpenExternalUrl(const std::string& url);

bool IsDefaultBrowser();
// Starts the registration and returns before it has finished.
void MakeDefaultBrowser();

// Puts the text on the clipboard with the first clipboard tool that works.
void CopyText(const std::string& text);

// Starts this executable again, without arguments; does not wait for it.
void RelaunchSelf();

// The program does not install its own packages on Linux, so these refuse.
bool CanSelfUpdate();
// Sets `error` to "update.errInstall" and returns an empty path.
std::filesystem::path PrepareUpdate(const std::filesystem::path& package,
                                    const std::filesystem::path& version_dir,
                                    const std::string& version, std::string* error);
bool ApplyUpdateAndRelaunch(const std::filesystem::path& staged_package);
// Lets tests stand in for a platform that installs its own packages: while
// set, CanSelfUpdate answers true and PrepareUpdate calls `prepare` (which may
// run on the file thread). Empty functions restore the refusals.
using PrepareUpdateHook = std::function<std::filesystem::path(
    const std::filesystem::path& package, const std::filesystem::path& version_dir, const std::string& version,
    std::string* error)>;
void SetSelfUpdateForTesting(PrepareUpdateHook prepare);

// Posts `function` to the UI thread after `delay_ms` (at once below 1 ms); a
// null function posts a task that does nothing. Defined with the task posting.
void RunOnUiThreadSoon(void (*function)(), int32_t delay_ms);

// Native hooks that other desktops implement. On Linux they do nothing and
// the callers fall back to their own behaviour (the window draws its own
// status bubble).
void RefreshLocalizedUi();
bool StyleFloatingPanel(NativeView view, int style);
void FadePanel(NativeView view, double opacity, int duration_ms);
void UpdateStatusBubble(NativeWindow window, const std::string& text, int x, int bottom_margin, int width,
                        bool dark);
void AnimateDownloadFlight(NativeWindow window, const std::string& file_name, int from_x,
                           int from_y, int to_x, int to_y, bool reduced_motion);
void DecorateWindow(NativeWindow window);
// The pointer's position in window coordinates (a GtkWindow's content),
// when it is over the window; false otherwise, leaving `x` and `y` untouched.
bool CursorInWindow(NativeWindow window, int* x, int* y);
void OnControllerReady();
bool UseCustomTitlebar();

}  // namespace zelto::platform
