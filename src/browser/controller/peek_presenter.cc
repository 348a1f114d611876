/*
 * Shows and hides the peek, a panel at the window's left edge that either floats and fades or is
 * docked and slides. SetPeekVisible starts both directions: opening announces a generation to the
 * peek's page and waits for OnPeekReady, while closing fades or runs StepPeekClose. Each start or
 * stop raises generation_, and posted steps carry the number they began with, so steps of an
 * overtaken animation do nothing. CheckLeftEdge polls the pointer and opens or closes the peek
 * once it has stayed long enough.
 */
#include "browser/controller/peek_presenter.h"

#include <algorithm>
#include <cmath>

#include "browser/controller/sidebar_animation.h"

namespace zelto {
namespace {

using chrome_motion::ElapsedMs;
using chrome_motion::kStepMs;
using chrome_motion::WidthOf;

// Closes slowly at first and then faster: halfway through the time, 1 - 0.125 leaves 0.875 of the
// width.
double EaseCloseCubic(double t) { return 1 - std::pow(t, 3); }

}  // namespace

// The eased width starts at zero, so the result is held at 1 or more; from kSlideMs on it is
// exactly the full width.
int32_t PeekSlideWidth(int32_t width, double elapsed_ms) {
  const double t = elapsed_ms / PeekPresenter::kSlideMs;
  return std::max(1, t < 1 ? WidthOf(chrome_motion::EaseOutQuint(t) * width) : width);
}

// From a start width of 200, half of kCloseMs gives 0.875 * 200 = 175 for WidthOf to convert. Once
// the time is up the result is 0, which is what ends StepPeekClose.
int32_t PeekCloseWidth(int32_t start_width, double elapsed_ms) {
  const double t = elapsed_ms / PeekPresenter::kCloseMs;
  return t < 1 ? WidthOf(EaseCloseCubic(t) * start_width) : 0;
}

void PeekPresenter::HidePeekNow() {
  closing_ = false;
  if (host_->HasWindow()) host_->HidePeek();
}

void PeekPresenter::SetPeekVisible(bool show, bool animate) {
  if (!host_->HasWindow()) return;
  if (!show) {
    if (host_->IsPeekVisible() && !closing_) {
      // Raising the generation also stops an opening slide that is still running, since its next
      // step no longer matches.
      const int32_t generation = ++generation_;
      awaiting_ready_ = false;
      opened_by_hover_ = false;
      last_closed_ = host_->Now();
      host_->SendPeekEvent("peekClosed", json::Value::object());
      if (!animate) {
        HidePeekNow();
        return;
      }
      closing_ = true;
      if (floating_) {
        host_->FadePeek(0, kFadeOutMs);
        // The window is hidden only after the fade has had its time. If the peek is opened again
        // before that, the generation differs and this late step leaves it alone.
        host_->PostPeekStep(
            [generation](PeekPresenter& peek) {
              if (generation == peek.generation_ && peek.closing_ && peek.host_->HasWindow()) peek.HidePeekNow();
            },
            kFadeHideMs);
      } else {
        StepPeekClose(generation);
      }
      return;
    }
    // Not shown, or already closing: whatever is under way stops here.
    ++generation_;
    awaiting_ready_ = false;
    opened_by_hover_ = false;
    HidePeekNow();
    return;
  }

  // Opening during a close ends the close at once. The peek must be hidden here, or the
  // IsPeekVisible check below would refuse to open it.
  if (closing_) {
    ++generation_;
    HidePeekNow();
  }
  if (host_->SidebarVisible() || host_->PageFullscreen() || host_->IsPeekVisible() || !host_->PeekPageLoaded()) return;
  const Rect toolbar = host_->ToolbarBounds();
  const int32_t top = toolbar.y + toolbar.height;
  const int32_t height = host_->WindowHeight();
  floating_ = host_->StyleFloatingPeek(kFloatingCornerRadius);
  const int32_t width = host_->SidebarWidth();
  // With the toolbar ending at 40 in a window 600 high, a floating peek gets y 44 and height 548,
  // so it ends at 592, 8 above the window's bottom. A docked one gets y 40 and height 560.
  bounds_ = floating_ ? Rect{8, top + 4, width, height - top - 12} : Rect{0, top, width, height - top};
  const int32_t generation = ++generation_;
  // Nothing is shown yet. The fallback step calls OnPeekReady for this generation if nothing has
  // done so by then, and the flag makes a second call do nothing.
  awaiting_ready_ = true;
  host_->PushStateToAllPages();
  host_->SendPeekEvent("peek", json::Value{{"gen", generation}, {"floating", floating_}});
  host_->PostPeekStep([generation](PeekPresenter& peek) { peek.OnPeekReady(generation); }, kFallbackMs);
}

void PeekPresenter::OnPeekReady(int32_t generation) {
  if (generation != generation_ || !awaiting_ready_ || !host_->HasWindow()) return;
  awaiting_ready_ = false;
  slide_start_ = host_->Now();
  if (floating_) {
    // The opacity goes to zero before the peek is shown, so that it does not flash up at full
    // strength ahead of the fade.
    host_->FadePeek(0, 0);
    current_width_ = bounds_.width;
    host_->ShowPeek(bounds_);
    host_->FadePeek(1, kFadeInMs);
    host_->SendPeekEvent("peekShown", json::Value::object());
    return;
  }
  StepPeekSlide(generation);
}

void PeekPresenter::StepPeekSlide(int32_t generation) {
  const double elapsed = ElapsedMs(slide_start_, host_->Now());
  // The width follows from the time passed and not from a count of steps, so a late step catches
  // up and the slide does not take longer.
  current_width_ = PeekSlideWidth(bounds_.width, elapsed);
  Rect bounds = bounds_;
  bounds.width = current_width_;
  host_->ShowPeek(bounds);
  if (elapsed < kSlideMs) {
    host_->PostPeekStep(
        [generation](PeekPresenter& peek) {
          if (generation == peek.generation_ && peek.host_->HasWindow()) peek.StepPeekSlide(generation);
        },
        kStepMs);
  }
}

void PeekPresenter::StepPeekClose(int32_t generation) {
  if (generation != generation_ || !host_->HasWindow() || !closing_) return;
  // A close that interrupts the opening slide starts from the width reached.
  if (close_generation_ != generation) {
    // Runs once for each close; later steps of the same generation keep the start time and width.
    // The minimum of 1 covers a close that begins before any width was set.
    close_generation_ = generation;
    close_start_width_ = std::max(current_width_, 1);
    close_start_ = host_->Now();
  }
  current_width_ = PeekCloseWidth(close_start_width_, ElapsedMs(close_start_, host_->Now()));
  if (current_width_ <= 1) {
    HidePeekNow();
    return;
  }
  Rect bounds = bounds_;
  bounds.width = current_width_;
  host_->ShowPeek(bounds);
  host_->PostPeekStep([generation](PeekPresenter& peek) { peek.StepPeekClose(generation); }, kStepMs);
}

void PeekPresenter::TogglePeek() {
  if (!host_->HasWindow()) return;
  const bool recently_closed = host_->Now() - last_closed_ < kRecentClose;
  if (Open()) {
    SetPeekVisible(false, true);
    return;
  }
  // A toggle shortly after a close does not open the peek again.
  if (recently_closed) return;
  opened_by_hover_ = false;
  SetPeekVisible(true, false);
}

// Returns true only when the key closed the peek. Escape with a modifier, or with no peek open, is
// left to others.
bool PeekPresenter::ClosePeekOnEscape(const engine::KeyEvent& event) {
  constexpr int32_t kEscapeKey = 0x1B;
  if (event.type != engine::KeyEvent::Type::kRawKeyDown || event.windows_key_code != kEscapeKey ||
      event.modifiers != 0 || !host_->HasWindow() || !Open()) {
    return false;
  }
  SetPeekVisible(false, true);
  return true;
}

void PeekPresenter::ShieldPeekFromFocus() {
  if (host_->HasWindow() && host_->IsPeekVisible()) shield_until_ = host_->Now() + kPeekShield;
}

// --- Left edge ----------------------------------------------------------------

void PeekPresenter::WatchLeftEdge() {
  // At most one poll is pending at a time. The flag is cleared before CheckLeftEdge runs, because
  // that call posts the next poll through this method.
  if (left_edge_watching_) return;
  left_edge_watching_ = true;
  host_->PostPeekStep(
      [](PeekPresenter& peek) {
        peek.left_edge_watching_ = false;
        peek.CheckLeftEdge();
      },
      kLeftEdgePollMs);
}

void PeekPresenter::CheckLeftEdge() {
  // Polling ends here when the window is closed or the sidebar is visible, and it takes a new
  // WatchLeftEdge call to resume. Otherwise the next poll is posted first, so the returns further
  // down do not stop it.
  if (!host_->WindowOpen() || host_->SidebarVisible()) return;
  WatchLeftEdge();

  int x = 0;
  int y = 0;
  const bool in_window = !host_->PageFullscreen() && host_->PointerInWindow(&x, &y);
  const bool sheet_open = host_->SheetShownOrOpening();
  const Rect toolbar = host_->ToolbarBounds();
  const Time now = host_->Now();

  if (Open()) {
    // Only a peek opened by hovering closes when the pointer leaves, and not while a sheet is
    // shown or opening.
    if (!opened_by_hover_ || sheet_open) {
      leave_armed_ = false;
      return;
    }
    // With the peek's right edge at 248 and the toolbar's bottom at 40, the extra band counts from
    // y 32 downward; higher up the pointer must be at x 248 or less.
    const int right = bounds_.x + bounds_.width;
    // Inside: the peek itself above the toolbar's bottom edge, and below it
    // a band to the peek's right that forgives a pointer overshooting.
    const bool inside =
        in_window && x <= right + kLeaveBand && (y >= toolbar.y + toolbar.height - 8 || x <= right);
    if (inside) {
      // Coming back inside disarms the timer, so kLeaveDelay has to pass in one unbroken stay
      // outside.
      leave_armed_ = false;
    } else if (leave_armed_ && now - leave_start_ > kLeaveDelay) {
      leave_armed_ = false;
      SetPeekVisible(false, true);
    } else if (!leave_armed_) {
      leave_start_ = now;
      leave_armed_ = true;
    }
    return;
  }

  const bool in_zone = in_window && x >= 0 && x <= kEdgeZoneWidth && y > toolbar.y + 5 && !sheet_open;
  if (!in_zone) {
    dwell_armed_ = false;
  } else if (!dwell_armed_) {
    dwell_start_ = now;
    dwell_armed_ = true;
  } else if (now - dwell_start_ > kDwell && now - last_closed_ > kReopenPause) {
    dwell_armed_ = false;
    SetPeekVisible(true, false);
    opened_by_hover_ = true;
  }
  // The peek was not open at this poll, so a leave timer left from an earlier one must not count
  // against the next.
  leave_armed_ = false;
}

}  // namespace zelto
