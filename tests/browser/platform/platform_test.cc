#include "browser/platform/platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/files.h"
#include "engine/logging.h"
#include "support/test_support.h"

namespace zelto::platform {
namespace {

using zelto::testing::FileMode;
using zelto::testing::RunCommand;
using zelto::testing::ScopedEnv;
using zelto::testing::TempDir;
using zelto::testing::WriteFileForTest;

// When this test binary is started by RelaunchSelf, it records its command
// line and ends before any test runs.
constexpr char kRelaunchMarkerEnv[] = "TARVOK_TEST_RELAUNCH_MARKER";
const bool kRelaunchProbe = [] {
  const char* marker = std::getenv(kRelaunchMarkerEnv);
  if (marker == nullptr || *marker == '\0') return false;
  std::string command_line = core::ReadFile("/proc/self/cmdline").value_or("");
  core::WriteFileAtomic(marker, command_line);
  _exit(0);
}();

std::string ExecutableDir() {
  char buffer[4096] = {};
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::filesystem::path(std::string(buffer, n > 0 ? n : 0)).parent_path().string();
}

std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// Polls a condition that another process makes true, up to a deadline.
bool WaitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An environment with every variable the platform layer reads cleared.
class PlatformEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME", "ZELTO_USER_DATA_DIR", "ZELTO_UI_DIR",
                             "XDG_DOWNLOAD_DIR", "GTK_THEME", "LANGUAGE", "LC_ALL", "LC_MESSAGES",
                             "LC_TIME", "LANG"}) {
      env_.Unset(name);
    }
  }
  ScopedEnv env_;
  TempDir dir_;
};

TEST_F(PlatformEnvTest, UserDataDirComesFromTheConfigurationBase) {
  env_.Set("XDG_CONFIG_HOME", dir_.Child("config"));
  InitPaths();
  EXPECT_EQ(UserDataDir(), Canonical(dir_.Child("config")) + "/Tarvok");
  EXPECT_EQ(FileMode(dir_.Child("config/Tarvok")), 0700);

  // An empty XDG_CONFIG_HOME counts as unset.
  env_.Set("XDG_CONFIG_HOME", "");
  env_.Set("HOME", dir_.Child("home"));
  InitPaths();
  EXPECT_EQ(UserDataDir(), Canonical(dir_.Child("home")) + "/.config/Tarvok");
  EXPECT_EQ(FileMode(dir_.Child("home/.config/Tarvok")), 0700);
}

TEST_F(PlatformEnvTest, UserDataDirIsStoredInCanonicalForm) {
  mkdir(dir_.Child("real").c_str(), 0700);
  symlink(dir_.Child("real").c_str(), dir_.Child("link").c_str());
  env_.Set("XDG_CONFIG_HOME", dir_.Child("link") + "/./");
  InitPaths();
  EXPECT_EQ(UserDataDir(), Canonical(dir_.Child("real")) + "/Tarvok");
}

TEST_F(PlatformEnvTest, LegacyDirectoryIsMovedUnlessTheDataDirIsGiven) {
  env_.Set("XDG_CONFIG_HOME", dir_.path());
  mkdir(dir_.Child("Zelto").c_str(), 0700);
  WriteFileForTest(dir_.Child("Zelto/workspace.json"), R"({"url":"zelto://newtab/"})");

  env_.Set("ZELTO_USER_DATA_DIR", dir_.Child("given/profile"));
  InitPaths();
  EXPECT_EQ(UserDataDir(), Canonical(dir_.Child("given/profile")));
  EXPECT_EQ(FileMode(dir_.Child("given/profile")), 0700);
  EXPECT_NE(FileMode(dir_.Child("Zelto/workspace.json")), -1);
  EXPECT_EQ(FileMode(dir_.Child("Tarvok")), -1);

  env_.Unset("ZELTO_USER_DATA_DIR");
  InitPaths();
  EXPECT_EQ(UserDataDir(), Canonical(dir_.Child("Tarvok")));
  EXPECT_EQ(FileMode(dir_.Child("Zelto")), -1);
  EXPECT_EQ(core::ReadFile(dir_.Child("Tarvok/workspace.json")).value_or(""),
            "{\n  \"url\": \"tarvok://newtab/\"\n}");
  EXPECT_EQ(core::ReadFile(dir_.Child("Tarvok/.legacy-keychain")).value_or(""), "Zelto");
}

// A start killed after it moved the old directory but before it rewrote the
// files in it: the next start finishes the rewrites, so the extension
// registry and the old "zelto://" tabs point at the new place.
TEST_F(PlatformEnvTest, AMoveKilledHalfwayIsFinishedAtTheNextStart) {
  env_.Set("XDG_CONFIG_HOME", dir_.path());
  env_.Unset("ZELTO_USER_DATA_DIR");
  const std::string old_dir = dir_.Child("Zelto");
  const std::string new_dir = dir_.Child("Tarvok");
  mkdir(old_dir.c_str(), 0700);
  mkdir((old_dir + "/Extensions").c_str(), 0700);
  WriteFileForTest(old_dir + "/workspace.json", R"({"url":"zelto://newtab/"})");
  // The registry is a pipe nobody writes to, so the first start hangs in its
  // first rewrite, right after the move, and is killed there.
  ASSERT_EQ(mkfifo((old_dir + "/Extensions/registry.json").c_str(), 0600), 0);
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    InitPaths();
    _exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (FileMode(new_dir) == -1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  ASSERT_NE(FileMode(new_dir), -1) << "the first start never moved the directory";
  EXPECT_EQ(FileMode(old_dir), -1);
  // What the registry held, as a user's would: paths in the old directory.
  unlink((new_dir + "/Extensions/registry.json").c_str());
  WriteFileForTest(new_dir + "/Extensions/registry.json",
                   "{\"extensions\":[{\"path\":\"" + old_dir + "/Extensions/abc/1.0\"}]}");

  InitPaths();
  EXPECT_EQ(UserDataDir(), Canonical(new_dir));
  EXPECT_EQ(core::ReadFile(new_dir + "/workspace.json").value_or(""), "{\n  \"url\": \"tarvok://newtab/\"\n}");
  EXPECT_NE(core::ReadFile(new_dir + "/Extensions/registry.json").value_or("").find(new_dir + "/Extensions/abc/1.0"),
            std::string::npos);
  EXPECT_EQ(core::ReadFile(new_dir + "/.legacy-keychain").value_or(""), "Zelto");
  EXPECT_EQ(FileMode(new_dir + "/.legacy-move-pending"), -1);

  // Finished once: a later start leaves the files as they are.
  WriteFileForTest(new_dir + "/workspace.json", R"({"url":"zelto://kept/"})");
  InitPaths();
  EXPECT_EQ(core::ReadFile(new_dir + "/workspace.json").value_or(""), R"({"url":"zelto://kept/"})");
}

TEST_F(PlatformEnvTest, UiDirComesFromTheEnvironmentOnlyWhenItIsADirectory) {
  env_.Set("XDG_CONFIG_HOME", dir_.path());
  const std::string beside_executable = ExecutableDir() + "/ui";
  mkdir(dir_.Child("pages").c_str(), 0700);
  WriteFileForTest(dir_.Child("file"), "");
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, beside_executable},
      {"", beside_executable},
      {dir_.Child("pages") + "/.", dir_.Child("pages") + "/."},  // used unchanged
      {dir_.Child("file"), beside_executable},
      {dir_.Child("missing"), beside_executable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      env_.Set("ZELTO_UI_DIR", *c.value);
    } else {
      env_.Unset("ZELTO_UI_DIR");
    }
    InitPaths();
    EXPECT_EQ(UiResourcesDir(), c.expected);
  }
  EXPECT_EQ(AppIconPath(), ExecutableDir() + "/tarvok.png");
}

TEST_F(PlatformEnvTest, DownloadsDir) {
  EXPECT_EQ(DownloadsDir(), "/tmp/Downloads");
  env_.Set("HOME", "/home/someone");
  EXPECT_EQ(DownloadsDir(), "/home/someone/Downloads");
  env_.Set("XDG_DOWNLOAD_DIR", "/data/dl/");
  EXPECT_EQ(DownloadsDir(), "/data/dl/");
  EXPECT_EQ(FileMode("/data/dl"), -1);
}

TEST_F(PlatformEnvTest, DarkPreferenceFromGtkTheme) {
  EXPECT_FALSE(PrefersDarkMode());
  for (auto [theme, dark] : {std::pair{"Adwaita:dark", true}, {"Adwaita-Dark", false},
                             {"Materia-dark-compact", true}, {"Adwaita", false}}) {
    SCOPED_TRACE(theme);
    env_.Set("GTK_THEME", theme);
    EXPECT_EQ(PrefersDarkMode(), dark);
  }
}

TEST_F(PlatformEnvTest, SystemLocaleFromTheLocaleVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> languages;
    std::string region;
    std::string format_locale;
  } cases[] = {
      {{}, {}, "", ""},
      {{{"LANG", "C"}, {"LANGUAGE", "de:fr"}}, {"en-US"}, "", "en-US"},
      {{{"LANG", "POSIX"}, {"LANGUAGE", "de"}}, {"en-US"}, "", "en-US"},
      {{{"LANG", "zh_TW.UTF-8"}, {"LANGUAGE", "zh_TW:en"}}, {"zh-TW", "en", "zh-TW"}, "TW", "zh-TW"},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "fr_FR:bad--tag::de"}}, {"fr-FR", "de", "en-US"}, "", "en-US"},
      // LC_ALL beats everything, for messages and formats alike.
      {{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LC_TIME", "en_GB"}, {"LANG", "fr_FR"}},
       {"ja-JP"}, "JP", "ja-JP"},
      // Messages and formats come from different variables.
      {{{"LC_MESSAGES", "de_DE.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}, {"LANG", "fr_FR"}},
       {"de-DE"}, "GB", "en-GB"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "de_DE@euro"}}, {"de-DE"}, "DE", "de-DE"},
      {{{"LC_MESSAGES", "C"}, {"LANG", "es_419.UTF-8"}, {"LANGUAGE", "es"}}, {"en-US"}, "", "es-419"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.env) trace += name + "=" + value + " ";
    SCOPED_TRACE(trace);
    ScopedEnv scoped;
    for (const auto& [name, value] : c.env) scoped.Set(name, value);
    SystemLocale locale = GetSystemLocale();
    EXPECT_EQ(locale.languages, c.languages);
    EXPECT_EQ(locale.region, c.region);
    EXPECT_EQ(locale.formatLocale, c.format_locale);
    EXPECT_EQ(locale.hourCycle, "");
  }
}

TEST(PlatformHooks, LinuxAnswersAreNeutral) {
  EXPECT_STREQ(OsName(), "linux");
  EXPECT_FALSE(CanSelfUpdate());
  std::string error;
  EXPECT_TRUE(PrepareUpdate("/tmp/p.deb", "/tmp/1.2", "1.2", &error).empty());
  EXPECT_EQ(error, "update.errInstall");
  EXPECT_FALSE(ApplyUpdateAndRelaunch("/tmp/p.deb"));
  int x = 7, y = 9;
  EXPECT_FALSE(CursorInWindow(nullptr, &x, &y));
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 9);
  EXPECT_FALSE(StyleFloatingPanel(nullptr, 1));
  EXPECT_FALSE(UseCustomTitlebar());
}

// A private desktop: a HOME of its own with a mail client, a folder handler
// and this browser's own desktop entry, and wrappers in front of the real
// xdg-utils that record each run.
class DesktopToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the desktop tools need an X display";
    home_ = dir_.Child("home");
    bin_ = dir_.Child("bin");
    const std::string applications = home_ + "/.local/share/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(home_ + "/.config");
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(dir_.Child("share"));

    // The handler records how many arguments it got and each one verbatim.
    WriteExecutable(dir_.Child("handler"),
                    "#!/bin/sh\n"
                    "printf '%s' \"$#\" > \"" + dir_.Child("argc") + "\"\n"
                    "printf '%s' \"$2\" > \"" + dir_.Child("arg.tmp") + "\"\n"
                    "mv \"" + dir_.Child("arg.tmp") + "\" \"" + dir_.Child("arg") + "\"\n");
    WriteDesktopEntry(applications + "/testmail.desktop", "Test Mail",
                      dir_.Child("handler") + " mail %u", "x-scheme-handler/mailto;");
    WriteDesktopEntry(applications + "/testfiles.desktop", "Test Files",
                      dir_.Child("handler") + " files %f", "inode/directory;");
    WriteDesktopEntry(applications + "/tarvok.desktop", "Tarvok",
                      dir_.Child("handler") + " browser %u",
                      "x-scheme-handler/http;x-scheme-handler/https;text/html;");
    WriteDesktopEntry(applications + "/otherbrowser.desktop", "Other Browser",
                      dir_.Child("handler") + " other %u", "x-scheme-handler/http;");
    WriteFileForTest(home_ + "/.config/mimeapps.list",
                     "[Default Applications]\n"
                     "x-scheme-handler/mailto=testmail.desktop\n"
                     "x-scheme-handler/web+tarvok=tarvok.desktop\n"
                     "x-scheme-handler/http=otherbrowser.desktop\n"
                     "inode/directory=testfiles.desktop\n");

    for (const char* tool : {"xdg-mime", "xdg-open"}) {
      WriteExecutable(bin_ + "/" + tool, "#!/bin/sh\necho run >> \"" + dir_.Child(tool) +
                                             ".log\"\nexec /usr/bin/" + tool + " \"$@\"\n");
    }

    env_.Set("HOME", home_);
    env_.Set("PATH", bin_ + ":" + std::getenv("PATH"));
    env_.Set("XDG_DATA_DIRS", dir_.Child("share"));
    env_.Set("XDG_CONFIG_DIRS", dir_.Child("share"));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CURRENT_DESKTOP",
                             "DESKTOP_SESSION", "BROWSER", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"}) {
      env_.Unset(name);
    }
  }

  void WriteExecutable(const std::string& path, const std::string& content) {
    WriteFileForTest(path, content);
    chmod(path.c_str(), 0755);
  }

  void WriteDesktopEntry(const std::string& path, const std::string& name, const std::string& exec,
                         const std::string& mime_types) {
    WriteFileForTest(path, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                               "\nMimeType=" + mime_types + "\n");
  }

  int Runs(const std::string& tool) {
    std::string log = core::ReadFile(dir_.Child(tool + ".log")).value_or("");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }

  // What the handler received, once it has run.
  std::optional<std::string> HandledArgument() {
    if (!WaitFor([&] { return FileMode(dir_.Child("arg")) >= 0; })) return std::nullopt;
    EXPECT_EQ(core::ReadFile(dir_.Child("argc")).value_or(""), "2");
    return core::ReadFile(dir_.Child("arg"));
  }

  // True when this process has no child left, finished or not.
  static bool NoChildrenLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

  // The tool holds the selection from a process of its own, which may take
  // a moment to own it on a busy machine: read until `expected` comes or
  // five seconds pass.
  std::string Clipboard(const std::string& tool_command, const std::string& expected) {
    std::string got;
    for (int attempt = 0; attempt < 50; ++attempt) {
      got = RunCommand(tool_command + " 2>/dev/null");
      if (got == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return got;
  }

  TempDir dir_;
  ScopedEnv env_;
  std::string home_;
  std::string bin_;
};

TEST_F(DesktopToolsTest, ExternalHandlerNames) {
  EXPECT_EQ(ExternalHandlerName("mailto:someone@example.com"), "testmail");
  EXPECT_EQ(ExternalHandlerName("web+tarvok:x"), "");  // this browser's own entry
  EXPECT_EQ(ExternalHandlerName("unregistered:x"), "");
  EXPECT_EQ(Runs("xdg-mime"), 3);

  // Nothing runs for a text that has no scheme or holds anything but a plain
  // URL scheme.
  for (const char* url : {"no colon here", "my scheme:x", "a;b:x", "$(x):y", ":x", "é:x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(ExternalHandlerName(url), "");
  }
  EXPECT_EQ(Runs("xdg-mime"), 3);
}

TEST_F(DesktopToolsTest, ExternalUrlArrivesAsOneArgumentAndRunsNothing) {
  const std::string canary = dir_.Child("canary");
  const std::string url = "mailto:a@b.example?subject=x;touch " + canary + ";$(touch " + canary +
                          ")`touch " + canary + "`\"'\\&|>" + canary + " ";
  ASSERT_TRUE(OpenExternalUrl(url));
  EXPECT_EQ(HandledArgument().value_or("(handler did not run)"), url);
  EXPECT_EQ(FileMode(canary), -1);
  EXPECT_TRUE(WaitFor(NoChildrenLeft));

  EXPECT_FALSE(OpenExternalUrl("unregistered:x"));
  EXPECT_FALSE(OpenExternalUrl("web+tarvok:x"));
  EXPECT_EQ(Runs("xdg-open"), 1);
}

TEST_F(DesktopToolsTest, OpenAndRevealPaths) {
  const std::string folder = dir_.Child("a folder; with $(odd) 'name'");
  std::filesystem::create_directories(folder);
  OpenPath(folder);
  EXPECT_EQ(HandledArgument().value_or("(handler did not run)"), folder);

  std::filesystem::remove(dir_.Child("arg"));
  WriteFileForTest(folder + "/report.txt", "x");
  RevealPath(folder + "/report.txt");
  EXPECT_EQ(HandledArgument().value_or("(handler did not run)"), folder);
  EXPECT_TRUE(WaitFor(NoChildrenLeft));
}

TEST_F(DesktopToolsTest, MissingHandlersAreNamedInTheLog) {
  static std::string logged;
  logged.clear();
  engine::SetLogSinkForTesting([](engine::LogSeverity, const std::string& line) { logged += line + "\n"; });

  // A folder handler is set: nothing to report.
  const std::string folder = dir_.Child("reports");
  std::filesystem::create_directories(folder);
  OpenPath(folder);
  EXPECT_EQ(HandledArgument().value_or("(handler did not run)"), folder);
  EXPECT_EQ(logged, "");

  // None is: the log says so, and the folder still goes to the desktop,
  // whose last resort here is the $BROWSER command.
  std::filesystem::remove(dir_.Child("arg"));
  WriteFileForTest(home_ + "/.config/mimeapps.list", "[Default Applications]\n");
  std::filesystem::remove(home_ + "/.local/share/applications/testfiles.desktop");
  env_.Set("BROWSER", dir_.Child("handler") + " fallback %s");
  OpenPath(folder);
  EXPECT_EQ(HandledArgument().value_or("(handler did not run)"), folder);
  EXPECT_NE(logged.find("no application is set to open \"" + folder + "\" (inode/directory)"), std::string::npos)
      << logged;

  // A link with no application names its scheme and nothing more of it.
  logged.clear();
  EXPECT_FALSE(OpenExternalUrl("unregistered:secret-token"));
  engine::SetLogSinkForTesting(nullptr);
  EXPECT_NE(logged.find("no other application is set to open unregistered: links"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret-token"), std::string::npos);
  EXPECT_TRUE(WaitFor(NoChildrenLeft));
}

TEST_F(DesktopToolsTest, DefaultBrowserQueryAndRegistration) {
  EXPECT_FALSE(IsDefaultBrowser());
  MakeDefaultBrowser();
  EXPECT_TRUE(WaitFor([] { return IsDefaultBrowser(); }));
  EXPECT_TRUE(WaitFor(NoChildrenLeft));
  // Without the tools the answer is simply no.
  env_.Set("PATH", dir_.Child("empty"));
  EXPECT_FALSE(IsDefaultBrowser());
  EXPECT_EQ(ExternalHandlerName("mailto:x"), "");
}

TEST_F(DesktopToolsTest, CopyTextUsesTheFirstWorkingClipboardTool) {
  const std::string text = "first line\nзначение ✓ $(not run)";
  CopyText(text);
  EXPECT_EQ(Clipboard("/usr/bin/xclip -selection clipboard -o", text), text);

  // A tool that exits without reading a large text breaks the pipe; that
  // tool has failed and the next one is tried.
  WriteExecutable(bin_ + "/wl-copy", "#!/bin/sh\nexit 1\n");
  const std::string large(4 << 20, 'x');
  CopyText(large);
  EXPECT_EQ(Clipboard("/usr/bin/xclip -selection clipboard -o", large), large);

  // A desktop with only xsel.
  const std::string only_xsel = dir_.Child("only-xsel");
  std::filesystem::create_directories(only_xsel);
  std::filesystem::create_symlink("/usr/bin/xsel", only_xsel + "/xsel");
  env_.Set("PATH", only_xsel);
  CopyText("held by xsel");
  env_.Set("PATH", "/usr/bin:/bin");
  EXPECT_EQ(Clipboard("/usr/bin/xsel --clipboard --output", "held by xsel"), "held by xsel");
  // No tool at all is not an error either.
  env_.Set("PATH", dir_.Child("empty"));
  CopyText("nowhere");
  EXPECT_TRUE(NoChildrenLeft());
}

TEST(RelaunchSelf, StartsThisExecutableWithoutArguments) {
  TempDir dir;
  ScopedEnv env;
  env.Set(kRelaunchMarkerEnv, dir.Child("marker"));
  RelaunchSelf();
  ASSERT_TRUE(WaitFor([&] { return FileMode(dir.Child("marker")) >= 0; }));
  char exe[4096] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(core::ReadFile(dir.Child("marker")).value(), std::string(exe, n) + '\0');
  EXPECT_TRUE(WaitFor([] { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
  EXPECT_FALSE(kRelaunchProbe);
}

}  // namespace
}  // namespace zelto::platform
