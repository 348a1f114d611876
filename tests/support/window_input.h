// Real pointer and key input for window tests: xdotool sends it through the X
// server's XTEST extension, so pages see trusted events with a user gesture,
// exactly as from a person. Header-only, like the other display helpers.
#pragma once

#include <gtk/gtk.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto::testing {

// A display of the test binary's own, so that no window of another test lies
// over the one the pointer aims at; optionally with a window manager, so that
// maximise and full-screen requests are carried out. Made before the engine
// starts. Without Xvfb the shared display stays in use.
//
// GTK opens its display once per process and the engine's helper processes
// are told its name, so a test process keeps one display from its first use
// to its end: TestDisplay() hands it out. A suite that made and dropped a
// display of its own would leave the next suite, or the next --gtest_repeat
// iteration, with a display that no longer exists.
class PrivateDisplay {
 public:
  enum WindowManager { kNoWindowManager, kWithWindowManager };

  explicit PrivateDisplay(WindowManager window_manager) {
    g_autofree char* xvfb = g_find_program_in_path("Xvfb");
    if (!xvfb) return;
    // Each test's display takes an explicit number from a range of its own,
    // well above the shared display of the test run. Letting several servers
    // search for a free number at once (-displayfd alone) can make one of
    // them take a display whose lock file another is still writing as stale,
    // and remove that display's socket and lock when it ends.
    std::string number;
    for (int attempt = 0; attempt < 40 && number.empty(); ++attempt) {
      const int candidate = 200 + static_cast<int>((getpid() * 7919u + attempt * 104729u) % 700u);
      if (g_file_test(("/tmp/.X" + std::to_string(candidate) + "-lock").c_str(), G_FILE_TEST_EXISTS)) continue;
      const std::string display_arg = ":" + std::to_string(candidate);
      // -noreset: without it the server resets whenever its last client
      // leaves, and a browser started in that moment cannot open it.
      const char* xvfb_argv[] = {xvfb, display_arg.c_str(), "-displayfd", "1", "-screen", "0", "1600x1000x24",
                                 "-nolisten", "tcp", "-noreset", nullptr};
      int out = -1;
      Tethered server;
      if (!SpawnTethered(xvfb_argv, G_SPAWN_STDERR_TO_DEV_NULL, &out, &server)) return;
      // The server writes the number once it listens, or ends without a word
      // when the display is taken.
      char c;
      while (read(out, &c, 1) == 1 && c != '\n') number += c;
      close(out);
      if (number.empty()) {
        End(&server);
        continue;
      }
      xvfb_ = server;
    }
    if (number.empty()) return;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    if (window_manager == kWithWindowManager) StartWindowManager();
  }
  ~PrivateDisplay() { Stop(); }
  bool has_window_manager() const { return wm_.pid != 0; }
  // The display's name (":N"), or empty when it could not be made.
  const std::string& name() const { return display_; }

  // Ends the display server (and its window manager) now, as a session that
  // ends or a server that dies would.
  void Stop() {
    End(&wm_);
    End(&xvfb_);
  }

  // Starts a window manager on this display, once.
  void StartWindowManager() {
    if (wm_.pid || display_.empty()) return;
    g_autofree char* openbox = g_find_program_in_path("openbox");
    if (!openbox) return;
    const char* wm_argv[] = {openbox, "--sm-disable", nullptr};
    SpawnTethered(wm_argv, GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, &wm_);
  }

  // Waits until the window manager announces itself on the display.
  bool WaitForWindowManager() {
    if (!wm_.pid) return false;
    return SpinUntil(
        [] {
          GdkDisplay* display = gdk_display_get_default();
          return display && GDK_IS_X11_DISPLAY(display) &&
                 gdk_x11_screen_supports_net_wm_hint(gdk_x11_display_get_screen(display), "_NET_WM_STATE_FULLSCREEN");
        },
        5000);
  }

 private:
  // A helper program that lives exactly as long as this test process, also
  // when the test is killed or crashes, and not one moment longer. A small
  // shell starts the program and waits on a pipe whose only writer is this
  // process: the pipe reads its end when the process ends in any way, or
  // when End() lets go of it, and the shell then stops the program and waits
  // for it. A death signal (PR_SET_PDEATHSIG) cannot do this: it follows the
  // thread that started the child, and the engine's threads come and go, so
  // the display could vanish under the browser between two of its starts.
  struct Tethered {
    GPid pid = 0;
    int tether = -1;
  };

  // Starts argv (null-terminated) tethered as above. `stdout_pipe`, when
  // given, receives a pipe from the program's standard output, which only
  // the program holds.
  static bool SpawnTethered(const char* const* argv, GSpawnFlags flags, int* stdout_pipe, Tethered* child) {
    int tether[2];
    if (pipe2(tether, O_CLOEXEC) != 0) return false;
    std::vector<const char*> wrapped = {"/bin/sh", "-c",
                                        "\"$@\" & program=$!\n"
                                        "exec >/dev/null\n"
                                        "read -r _ <&3\n"
                                        "kill -TERM $program 2>/dev/null\n"
                                        "wait $program\n",
                                        "sh"};
    for (const char* const* arg = argv; *arg; ++arg) wrapped.push_back(*arg);
    wrapped.push_back(nullptr);
    const int source_fds[] = {tether[0]};
    const int target_fds[] = {3};
    // Not reaped by GLib: End() waits for the shell itself.
    const bool spawned = g_spawn_async_with_pipes_and_fds(
        nullptr, wrapped.data(), nullptr, GSpawnFlags(flags | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, -1, -1,
        -1, source_fds, target_fds, 1, &child->pid, nullptr, stdout_pipe, nullptr, nullptr);
    close(tether[0]);
    if (!spawned) {
      close(tether[1]);
      child->pid = 0;
      return false;
    }
    child->tether = tether[1];
    return true;
  }

  // Stops a tethered program and waits until it has ended.
  static void End(Tethered* child) {
    if (!child->pid) return;
    close(child->tether);
    waitpid(child->pid, nullptr, 0);
    *child = Tethered{};
  }

  Tethered xvfb_;
  Tethered wm_;
  std::string display_;
};

// The test process's own display (see PrivateDisplay), made on the first
// call and kept until the process ends; asked for with a window manager, it
// gets one from then on. Null without a display to start from.
inline PrivateDisplay* TestDisplay(PrivateDisplay::WindowManager window_manager = PrivateDisplay::kNoWindowManager) {
  if (!std::getenv("DISPLAY")) return nullptr;
  // Never destroyed: its server ends with the process (see SpawnTethered).
  static PrivateDisplay* display = new PrivateDisplay(window_manager);
  if (window_manager == PrivateDisplay::kWithWindowManager) display->StartWindowManager();
  return display;
}

inline bool HaveXdotool() {
  int code = -1;
  RunCommand("command -v xdotool >/dev/null 2>&1", &code);
  return code == 0;
}

// The X window of the widget's top-level surface, or 0.
inline unsigned long XWindowOf(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (surface && GDK_IS_X11_SURFACE(surface)) return gdk_x11_surface_get_xid(surface);
#endif
  return 0;
}

// Moves the pointer to (x, y) of `widget` and waits until the X server has
// delivered it.
inline bool MovePointerTo(GtkWidget* widget, double x, double y) {
  GtkNative* native = gtk_widget_get_native(widget);
  unsigned long xid = XWindowOf(widget);
  if (!native || !xid) return false;
  graphene_point_t in_native;
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &point, &in_native)) return false;
  double surface_x = 0, surface_y = 0;
  gtk_native_get_surface_transform(native, &surface_x, &surface_y);
  const int to_x = static_cast<int>(in_native.x + surface_x);
  const int to_y = static_cast<int>(in_native.y + surface_y);
  // A synchronous move waits until the pointer has moved, and so for a long
  // time when it is already there: a step aside first makes sure it moves.
  RunCommand("xdotool mousemove --window " + std::to_string(xid) + " " + std::to_string(to_x + 1) + " " +
             std::to_string(to_y));
  int code = -1;
  RunCommand("xdotool mousemove --sync --window " + std::to_string(xid) + " " + std::to_string(to_x) + " " +
                 std::to_string(to_y),
             &code);
  SpinUntil([] { return false; }, 50);
  return code == 0;
}

// Waits until the window of `widget` has drawn a whole frame that began
// after this call. What was shown, moved or resized before is laid out then,
// and what the window does at the end of a frame is done: an overlay that
// opened under a resting pointer has been handed the pointer's next press.
// A widget's bounds cannot tell that: one shown again keeps the bounds it
// had until the next frame lays it out.
inline bool WaitForWindowFrame(GtkWidget* widget) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) return false;
  const gint64 before = gdk_frame_clock_get_frame_counter(clock);
  gtk_widget_queue_draw(widget);
  return SpinUntil([&] { return gdk_frame_clock_get_frame_counter(clock) > before; });
}

// Clicks button 1 (or `button`) at (x, y) of `widget`.
inline bool ClickAt(GtkWidget* widget, double x, double y, int button = 1) {
  if (!MovePointerTo(widget, x, y)) return false;
  int code = -1;
  RunCommand("xdotool click " + std::to_string(button), &code);
  return code == 0;
}

// Writes the window as the X server shows it to build/artifacts/`name`.png;
// returns what went wrong, or nothing. A busy display may refuse one grab, so
// it is tried thrice.
inline std::string SaveWindowScreenshot(GtkWidget* window, const std::string& name) {
  const std::string out = std::string(ZELTO_BINARY_DIR) + "/artifacts";
  std::filesystem::create_directories(out);
  const unsigned long xid = XWindowOf(window);
  if (!xid) return "the window has no X window";
  const std::string png = out + "/" + name + ".png";
  std::string error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int code = -1;
    error = RunCommand("rm -f " + png + "; xwd -silent -id " + std::to_string(xid) + " 2>&1 >" + png +
                           ".xwd && convert xwd:" + png + ".xwd png:" + png + " 2>&1; rm -f " + png + ".xwd",
                       &code);
    if (code == 0 && std::filesystem::exists(png) && std::filesystem::file_size(png) > 0) return "";
    SpinUntil([] { return false; }, 100);
  }
  return error.empty() ? "no picture" : error;
}

// Types a key combination ("ctrl+t") into whatever has the keyboard focus.
inline bool PressKeys(const std::string& keys) {
  int code = -1;
  RunCommand("xdotool key " + keys, &code);
  return code == 0;
}

}  // namespace zelto::testing
