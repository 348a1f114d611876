// The peek: the sidebar's page shown over the content while the sidebar is
// hidden. It owns the opening handshake with the peek's page, the slide in
// and out (a fade where the desktop floats the panel), the short shield that
// keeps a tab's own focus from closing it, and the watch on the window's left
// edge that opens it under a resting pointer and closes it once the pointer
// has left. The controller owns it; it owns the `PeekHost` through which it reaches
// the rest of the browser.
//
// Every opening and closing moves a generation. Posted steps check it first,
// so the steps of an earlier opening do nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "browser/ui/main_window.h"
#include "core/json.h"
#include "engine/key_event.h"

namespace zelto {

class PeekPresenter;

// What the peek needs of the rest of the browser.
class PeekHost {
 public:
  using Time = std::chrono::steady_clock::time_point;
  virtual ~PeekHost() = default;
  virtual Time Now() const = 0;
  // Runs `step` after `delay_ms` on the peek of that moment; never once the
  // browser is gone.
  virtual void PostPeekStep(std::function<void(PeekPresenter&)> step, int64_t delay_ms) = 0;

  // The window and the peek's overlay in it.
  virtual bool HasWindow() const = 0;
  virtual bool IsPeekVisible() const = 0;
  virtual void ShowPeek(const Rect& bounds) = 0;
  virtual void HidePeek() = 0;
  virtual Rect ToolbarBounds() const = 0;
  virtual int32_t WindowHeight() const = 0;
  // Whether the window is up and the browser is not closing, so that its
  // left edge is worth watching.
  virtual bool WindowOpen() const = 0;
  // The pointer in window coordinates while it is over the window; false
  // otherwise.
  virtual bool PointerInWindow(int* x, int* y) const = 0;
  // The desktop's floating panel: whether it floats the peek (styled with
  // rounded corners), and the panel's fade.
  virtual bool StyleFloatingPeek(int corner_radius) = 0;
  virtual void FadePeek(double opacity, int duration_ms) = 0;

  // The peek's page.
  virtual bool PeekPageLoaded() const = 0;
  virtual void SendPeekEvent(const std::string& name, const json::Value& payload) = 0;
  // Brings every page, the peek's included, up to the state now.
  virtual void PushStateToAllPages() = 0;

  // The rest of the browser.
  virtual bool SidebarVisible() const = 0;
  virtual int32_t SidebarWidth() const = 0;
  virtual bool PageFullscreen() const = 0;
  virtual bool SheetShownOrOpening() const = 0;
};

class PeekPresenter {
 public:
  using Time = PeekHost::Time;

  // The page has this long to say it is ready before the peek shows anyway.
  static constexpr int64_t kFallbackMs = 30;
  static constexpr double kSlideMs = 200;
  static constexpr double kCloseMs = 160;
  // A floating peek fades out, and goes once the fade is over.
  static constexpr int64_t kFadeOutMs = 130;
  static constexpr int64_t kFadeHideMs = 150;
  static constexpr int64_t kFadeInMs = 150;
  static constexpr int kFloatingCornerRadius = 12;
  static constexpr int64_t kLeftEdgePollMs = 20;
  // The pointer must rest in the edge zone a little before the peek opens,
  // and a peek that just closed does not open again at once under a pointer
  // still at the edge. A pointer that left the peek closes it only after a
  // while, so that a brief overshoot does not.
  static constexpr std::chrono::nanoseconds kDwell{34'999'999};
  static constexpr std::chrono::nanoseconds kReopenPause{179'999'999};
  static constexpr std::chrono::nanoseconds kLeaveDelay{519'999'999};
  static constexpr std::chrono::milliseconds kRecentClose{180};
  static constexpr int kEdgeZoneWidth = 17;
  static constexpr int kLeaveBand = 68;
  // How long, after a tab was activated while the peek is shown, that tab's
  // taking the focus leaves the peek open.
  static constexpr std::chrono::nanoseconds kPeekShield{1'200'000'000};

  explicit PeekPresenter(std::unique_ptr<PeekHost> host) : host_(std::move(host)) {}
  PeekPresenter(const PeekPresenter&) = delete;
  PeekPresenter& operator=(const PeekPresenter&) = delete;

  // Opens the peek (only while the sidebar is hidden), or closes it, sliding
  // or fading when `animate` asks; a close stops an opening under way.
  void SetPeekVisible(bool show, bool animate);
  // The toolbar's button: closes an open or opening peek, else opens one
  // unless one closed a moment ago.
  void TogglePeek();
  // The peek's page is ready for the opening numbered `generation`.
  void OnPeekReady(int32_t generation);
  // Closes a shown (or opening) peek when Escape is pressed; true when the
  // key was used so.
  bool ClosePeekOnEscape(const engine::KeyEvent& event);

  // Starts polling the window's left edge (once; the poll stops itself while
  // the sidebar is shown or the window is gone).
  void WatchLeftEdge();

  // A tab is being activated and will take the focus: while the peek is
  // shown, that focus does not close it for a moment.
  void ShieldPeekFromFocus();
  bool ShieldedFromFocus() const { return host_->Now() < shield_until_; }

  // Whether the peek is on screen (closing included) or about to be.
  bool OnScreen() const { return host_->IsPeekVisible() || awaiting_ready_; }
  // The peek's width as shown now.
  int32_t current_width() const { return current_width_; }
  bool opened_by_hover() const { return opened_by_hover_; }

 private:
  // Shown and not closing, or about to be shown.
  bool Open() const { return (host_->IsPeekVisible() && !closing_) || awaiting_ready_; }
  void StepPeekSlide(int32_t generation);
  void StepPeekClose(int32_t generation);
  void HidePeekNow();
  void CheckLeftEdge();

  std::unique_ptr<PeekHost> host_;
  int32_t generation_ = 0;
  bool awaiting_ready_ = false;
  Rect bounds_;
  bool floating_ = false;
  Time last_closed_{};
  Time slide_start_{};
  bool closing_ = false;
  bool opened_by_hover_ = false;
  int32_t current_width_ = 0;
  int32_t close_generation_ = -1;
  int32_t close_start_width_ = 0;
  Time close_start_{};
  Time shield_until_{};
  // The left-edge watch.
  bool left_edge_watching_ = false;
  Time dwell_start_{};
  bool dwell_armed_ = false;
  Time leave_start_{};
  bool leave_armed_ = false;
};

// The peek's width `elapsed_ms` into its opening slide to `width`, and into
// its closing slide from `start_width` (0 once it is over).
int32_t PeekSlideWidth(int32_t width, double elapsed_ms);
int32_t PeekCloseWidth(int32_t start_width, double elapsed_ms);

}  // namespace zelto
