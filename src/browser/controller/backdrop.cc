// The backdrop: pictures of the views that lie under an overlay page (the
// sidebar, the toolbar, the tab content and the peek), served from the UI
// origin so the page can draw what is behind it. A backdrop is delivered when
// every picture has arrived or after a short time-out, whichever is first;
// later pictures follow one by one. One may be taken ahead of a sheet and is
// then offered once to the sheet that opens soon after over the same place.
#include <cstdlib>

#include "browser/controller/browser_controller.h"
#include "browser/ui/ui_scheme_handler.h"
#include "common/schemes.h"
#include "engine/closure_task.h"
#include "engine/logging.h"
#include "engine/view_snapshot.h"

namespace zelto {
namespace {

constexpr int kJpegQuality = 92;
// One nanosecond short of 900 ms: tested with <=, it admits ages below 900 ms and refuses exactly
// 900. The next window does the same for 350 ms.
constexpr std::chrono::nanoseconds kReuseWindow{899'999'999};
constexpr std::chrono::nanoseconds kPrepareRepeatWindow{349'999'999};

// The comparisons are strict, so rectangles that only share an edge do not overlap: one from x 0
// with width 240 and one starting at x 240 fail on 240 < 240.
bool Overlaps(const Rect& r, const Rect& R) {
  return r.x < R.x + R.width && R.x < r.x + r.width && r.y < R.y + R.height && R.y < r.y + r.height;
}

}  // namespace

// One capture, shared by its snapshot callbacks, its time-out and the controller's slots, so it
// lives as long as any of them. An empty on_complete means no sheet has claimed it yet.
struct BrowserController::BackdropJob {
  Rect rect;
  // The tab and the peek's visibility at the start are kept so that ReusableBackdrop can refuse
  // pictures of a scene that has changed.
  std::string tab;
  bool peek_visible = false;
  SteadyTime started;
  json::Value pieces = json::Value::array();
  int32_t pending = 0;
  // Complete means every picture has answered, failed ones included; delivered means on_complete
  // was called. A time-out can make a job delivered before it is complete.
  bool complete = false;
  bool delivered = false;
  BackdropHandler on_complete;
  BackdropHandler on_piece;
};

std::shared_ptr<BrowserController::BackdropJob> BrowserController::StartBackdrop(const Rect& rect) {
  auto job = std::make_shared<BackdropJob>();
  job->rect = rect;
  job->tab = workspace_.active_tab_id();
  job->peek_visible = window_ && window_->IsPeekVisible();
  job->started = std::chrono::steady_clock::now();
  if (window_) {
    struct Candidate {
      WebKitWebView* view;
      Rect bounds;
      int32_t z;
    };
    // The last number is the stacking order passed on to the page, with the peek above the rest.
    std::vector<Candidate> candidates = {
        {ui_browser(UiSurface::kSidebar), window_->SidebarBounds(), 0},
        {ui_browser(UiSurface::kToolbar), window_->ToolbarBounds(), 1},
        {window_->VisibleContentView(), window_->ContentBounds(), 2},
    };
    if (job->peek_visible) candidates.push_back({ui_browser(UiSurface::kPeek), window_->PeekBounds(), 3});
    for (const Candidate& candidate : candidates) {
      if (!candidate.view || candidate.bounds.IsEmpty() || !Overlaps(candidate.bounds, rect)) continue;
      // Relative to the overlay's corner and not clipped to it: content at (240, 40) under an
      // overlay at (300, 50) gives (-60, -10), and the page gets the whole view's picture.
      const Rect piece{candidate.bounds.x - rect.x, candidate.bounds.y - rect.y, candidate.bounds.width,
                       candidate.bounds.height};
      ++job->pending;
      engine::CaptureVisibleJpeg(candidate.view, kJpegQuality,
                                 [job, piece, z = candidate.z](std::optional<std::string> jpeg) {
                                   // A picture may arrive after the controller is gone; it is then
                                   // dropped.
                                   if (BrowserController* controller = Get()) {
                                     controller->OnBackdropShot(job, piece, z, std::move(jpeg));
                                   }
                                 });
    }
  }
  // With no window or no overlapping view, no callback will come to finish the job, so it is
  // completed here with an empty list.
  if (job->pending == 0) job->complete = true;
  return job;
}

void BrowserController::OnBackdropShot(const std::shared_ptr<BackdropJob>& job, const Rect& piece, int32_t z,
                                       std::optional<std::string> jpeg) {
  if (std::getenv("ZELTO_DEBUG_VIEWS")) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - job->started);
    LOG(WARNING) << "backdrop piece " << z << " ok=" << (jpeg ? 1 : 0) << " in " << elapsed.count() << "ms"
                 << (job->delivered ? " (too late)" : "");
  }
  // A failed picture adds no piece but is still counted off below, so one failure cannot hold up
  // the others.
  if (jpeg && !jpeg->empty()) {
    // The rising number gives each picture its own address, so a new one does not replace one that
    // a page still shows.
    const std::string key = std::to_string(++backdrop_sequence_) + ".jpg";
    SetBackdropImage(key, std::move(*jpeg));
    json::Value entry = {{"x", piece.x},
                         {"y", piece.y},
                         {"w", piece.width},
                         {"h", piece.height},
                         {"z", z},
                         {"src", std::string(kUiOrigin) + "backdrop/" + key}};
    // Only pieces that missed the delivery go out singly; earlier ones travel in the list. This
    // must precede the move of `entry` below.
    if (job->delivered && job->on_piece) job->on_piece(entry);
    job->pieces.push_back(std::move(entry));
  }
  if (--job->pending > 0) return;
  job->complete = true;
  // The second slot lets a finished backdrop stay on offer while a newer PrepareSheet capture is
  // still running.
  if (job == prepared_backdrop_) completed_backdrop_ = job;
  // A prepared job that nobody has claimed has no handler and just waits; DeliverBackdrop then
  // hands it over at once.
  if (job->on_complete && !job->delivered) {
    job->delivered = true;
    job->on_complete(json::Value(job->pieces));
  }
}

// Calls on_complete exactly once as long as the job finishes or the time-out runs, and before
// returning if the job is already complete. on_complete must be callable; on_piece may be empty.
void BrowserController::DeliverBackdrop(const std::shared_ptr<BackdropJob>& job, int64_t timeout_ms,
                                        BackdropHandler on_complete, BackdropHandler on_piece) {
  job->on_complete = std::move(on_complete);
  job->on_piece = std::move(on_piece);
  if (job->complete) {
    job->delivered = true;
    job->on_complete(json::Value(job->pieces));
    return;
  }
  // The time-out holds the job, not the controller: the handlers reach the
  // controller themselves.
  PostUiTask(
      [job] {
        // The last picture and this time-out race, and whichever comes first sets the flag that
        // stops the other.
        if (job->delivered) return;
        job->delivered = true;
        job->on_complete(json::Value(job->pieces));
      },
      timeout_ms);
}

void BrowserController::CaptureBackdrop(const Rect& rect, BackdropHandler on_complete, BackdropHandler on_piece) {
  DeliverBackdrop(StartBackdrop(rect), kBackdropTimeoutMs, std::move(on_complete), std::move(on_piece));
}

std::shared_ptr<BrowserController::BackdropJob> BrowserController::ReusableBackdrop(const Rect& rect) {
  const SteadyTime now = std::chrono::steady_clock::now();
  const bool peek_visible = window_ && window_->IsPeekVisible();
  auto qualifies = [&](const std::shared_ptr<BackdropJob>& job) {
    // A job with a handler already belongs to a sheet, and claiming it again would replace that
    // sheet's handlers.
    return job && !job->on_complete && job->rect == rect && job->tab == workspace_.active_tab_id() &&
           job->peek_visible == peek_visible && now - job->started <= kReuseWindow;
  };
  std::shared_ptr<BackdropJob> result;
  if (qualifies(completed_backdrop_)) {
    result = completed_backdrop_;
  } else if (qualifies(prepared_backdrop_)) {
    result = prepared_backdrop_;
  }
  // A prepared backdrop is offered once.
  prepared_backdrop_.reset();
  // Both slots are emptied even when neither job qualified. A job still running goes on, held by
  // its callbacks.
  completed_backdrop_.reset();
  return result;
}

void BrowserController::PrepareSheet() {
  if (!window_ || closing() || window_->IsSheetVisible() || SheetOpening() || !ui_loaded(UiSurface::kSheet)) return;
  // The regular sheet rectangle, whatever sheet is named now.
  const std::string named = sheet_mode_;
  sheet_mode_ = "prepare";
  const Rect rect = SheetBounds();
  // SheetBounds is called under the temporary name, so the real one must be back before any
  // return.
  sheet_mode_ = named;
  if (rect.IsEmpty()) return;
  if (prepared_backdrop_ && prepared_backdrop_->rect == rect &&
      prepared_backdrop_->tab == workspace_.active_tab_id() &&
      std::chrono::steady_clock::now() - prepared_backdrop_->started <= kPrepareRepeatWindow) {
    return;
  }
  prepared_backdrop_ = StartBackdrop(rect);
  // A job complete from the start never passes through OnBackdropShot, which otherwise fills this
  // slot.
  if (prepared_backdrop_->complete) completed_backdrop_ = prepared_backdrop_;
}

}  // namespace zelto
