// The sheet overlay: the one page (settings, the library, the space and
// folder editors, questions, find in page, ...) that opens over the window,
// where it goes, what its page is told when a sheet opens, and when the
// overlay is revealed; and the backdrop, the pictures of the views under it
// that the page draws behind itself. The controller owns the presenter and
// reaches it through `BrowserController::sheets()`; the presenter reaches
// the rest of the browser only through its `SheetHost`.
//
// Every opening and closing moves the sheet generation; the delayed steps
// (the backdrop delivery, the readiness fallback, the fade and the relayout)
// carry the generation they belong to and do nothing once it has moved on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/controller/overlay_host.h"

namespace zelto {

// What the sheet and its backdrop need of the rest of the browser.
class SheetHost : public OverlayHost {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  virtual SteadyTime Now() const = 0;
  virtual std::string ActiveTabId() const = 0;
  virtual bool IsSheetVisible() const = 0;
  virtual void ShowSheetOverlay(const Rect& bounds, bool focus) = 0;
  virtual void HideSheetOverlay() = 0;
  virtual bool IsPeekVisible() const = 0;
  // The sheet page's view, which the fades act on, may be gone already.
  virtual bool HasSheetView() const = 0;
  virtual void FadeSheetView(double opacity, int32_t duration_ms) = 0;
  virtual void FocusContent() = 0;
  // What a sheet puts away when it opens or closes.
  virtual void HideSuggestions() = 0;
  virtual void StopFind() = 0;
  virtual void StopRecordingShortcut() = 0;
  // A link whose "openwith" question another sheet replaced is asked about
  // again, once the sheet in between has closed.
  virtual void AskAgainAboutLink(const std::string& url) = 0;
  virtual void AskAboutNextLink() = 0;
  // The views that can lie under an overlay, those that exist now, bottom
  // first: the sidebar (0), the toolbar (1), the tab content (2) and, when
  // asked, the peek (3).
  struct BackdropSource {
    int32_t z = 0;
    Rect bounds;
  };
  virtual std::vector<BackdropSource> BackdropSources(bool with_peek) const = 0;
  // A JPEG of what the view of `z` shows, or none when it has none to give.
  virtual void CaptureBackdropSource(int32_t z, std::function<void(std::optional<std::string> jpeg)> done) = 0;
  // Serves a picture to the pages as the UI origin's "backdrop/" + key.
  virtual void PublishBackdropImage(const std::string& key, std::string jpeg) = 0;
};

// The pictures of the views under an overlay. A backdrop is delivered when
// every picture has arrived or after a short time-out, whichever is first;
// later pictures follow one by one. One may be taken ahead of a sheet and is
// then offered once to the sheet that opens soon after over the same place.
class SheetBackdrop {
 public:
  using Handler = std::function<void(const json::Value&)>;
  struct Job;
  static constexpr int64_t kTimeoutMs = 260;
  // A prepared backdrop is reused this long after its pictures were asked for.
  static constexpr std::chrono::nanoseconds kReuseWindow{899'999'999};
  // A second preparation this soon over the same place takes no new pictures.
  static constexpr std::chrono::nanoseconds kPrepareRepeatWindow{349'999'999};

  explicit SheetBackdrop(SheetHost& host);
  ~SheetBackdrop();
  SheetBackdrop(const SheetBackdrop&) = delete;
  SheetBackdrop& operator=(const SheetBackdrop&) = delete;

  // Asks for the pictures of the views that overlap `rect`.
  std::shared_ptr<Job> StartBackdrop(const Rect& rect);
  // Hands the job's pieces (the "backdrop" array the pages read) to
  // `on_complete` once; later pieces go to `on_piece`, which may be empty.
  void DeliverBackdrop(const std::shared_ptr<Job>& job, int64_t timeout_ms, Handler on_complete, Handler on_piece);
  void CaptureBackdrop(const Rect& rect, Handler on_complete, Handler on_piece);
  // The prepared backdrop when it was taken of `rect` over the same tab and
  // peek, recently enough and not handed out yet; the preparation is spent
  // either way.
  std::shared_ptr<Job> ReusableBackdrop(const Rect& rect);
  void PrepareBackdrop(const Rect& rect);

 private:
  void OnBackdropShot(const std::shared_ptr<Job>& job, const Rect& piece, int32_t z, std::optional<std::string> jpeg);

  SheetHost& host_;
  std::shared_ptr<Job> prepared_backdrop_;
  std::shared_ptr<Job> completed_backdrop_;
  int32_t backdrop_sequence_ = 0;
};

class SheetPresenter {
 public:
  static constexpr int32_t kFindBarHeight = 44;
  // Without the page's acknowledgement the overlay is revealed this late.
  static constexpr int64_t kReadyFallbackMs = 140;
  // The page fades in this long after the overlay is shown, unless it says
  // sooner that it has painted.
  static constexpr int64_t kFadeDelayMs = 160;
  static constexpr int32_t kFadeInMs = 70;
  // A burst of window resizes renews the backdrop once, this long after the
  // last of them.
  static constexpr int64_t kRelayoutDelayMs = 160;
  // A sheet that opens over the same tab within this time reuses the look of
  // the last one instead of waiting for a new backdrop.
  static constexpr std::chrono::nanoseconds kQuickSwitchWindow{2'999'999'999};

  explicit SheetPresenter(std::unique_ptr<SheetHost> host);
  ~SheetPresenter();
  SheetPresenter(const SheetPresenter&) = delete;
  SheetPresenter& operator=(const SheetPresenter&) = delete;

  // Opens the named sheet in place of any other. Asked for before the
  // window and the sheet page are there (or while closing), it waits for
  // `ShowPendingSheet`.
  void ShowSheet(const std::string& name, const json::Value& args);
  // The sheet page has loaded: the sheet that waited for it opens.
  void ShowPendingSheet();
  void HideSheet(bool refocus);
  // The page's acknowledgement of an opening, and its word that it has
  // painted; both name the opening they belong to.
  void OnSheetReady(int32_t generation);
  void OnSheetPainted(int32_t generation);
  // A sheet is about to open: its backdrop is taken ahead.
  void PrepareSheet();
  // The window changed its size under a shown sheet.
  void RelayoutSheet();
  // Where the overlay of the named sheet goes, in window coordinates.
  Rect SheetBounds() const { return BoundsFor(sheet_mode_); }
  // Whether a sheet is being opened and not yet shown.
  bool SheetOpening() const { return sheet_preparing_ || sheet_awaiting_ready_; }
  // Whether the named sheet is the one shown (or opening), or the one that
  // waits for the sheet page.
  bool ShowsOrAwaits(const std::string& name) const;
  const std::string& sheet_mode() const { return sheet_mode_; }
  int32_t sheet_generation() const { return sheet_generation_; }

 private:
  Rect BoundsFor(const std::string& mode) const;
  void OpenSheetStep(const std::string& name, const Rect& rect, int32_t generation, const json::Value* backdrop);
  void TranslateSheetAnchor(const Rect& overlay);
  void OnBackdropPiece(int32_t generation, const json::Value& piece);

  std::unique_ptr<SheetHost> host_;
  SheetBackdrop backdrop_;
  std::string sheet_mode_;
  json::Value sheet_args_;
  bool sheet_preparing_ = false;
  bool sheet_awaiting_ready_ = false;
  std::optional<std::pair<std::string, json::Value>> pending_sheet_;
  int32_t sheet_generation_ = 0;
  int32_t relayout_generation_ = 0;
  int32_t fade_generation_ = 0;
  Rect sheet_rect_;
  // The tab and time of the last backdrop taken for an opening.
  std::string last_backdrop_tab_;
  SheetHost::SteadyTime last_backdrop_time_{};
};

}  // namespace zelto
