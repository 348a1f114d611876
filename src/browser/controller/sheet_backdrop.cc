// The backdrop: pictures of the views that lie under an overlay page (the
// sidebar, the toolbar, the tab content and the peek), served from the UI
// origin so the page can draw what is behind it (see sheet_presenter.h).
#include <cstdlib>

#include "browser/controller/sheet_presenter.h"
#include "common/schemes.h"
#include "engine/logging.h"

namespace zelto {
namespace {

// A request for a backdrop becomes a shared job that asks the host for one picture per view
// touching the rectangle and gathers the answers as they come. The job is handed over once, when
// the last answer is in or when time runs out, and pictures arriving after that are passed on
// singly. Jobs can also be started ahead of need and kept in two slots, one for the latest
// prepared and one for the latest completed, from which a sheet takes a fresh match. Callbacks
// hold the job by shared pointer, so it outlives its slot.
bool Overlaps(const Rect& r, const Rect& R) {
  return r.x < R.x + R.width && R.x < r.x + r.width && r.y < R.y + R.height && R.y < r.y + r.height;
}

}  // namespace

// The tab, the peek state and the start time are recorded to decide later whether the pictures
// still fit. `complete` means that no answer is outstanding, `delivered` that the receiver has
// been served; a timeout can set the second before the first.
struct SheetBackdrop::Job {
  Rect rect;
  std::string tab;
  bool peek_visible = false;
  SheetHost::SteadyTime started;
  json::Value pieces = json::Value::array();
  int32_t pending = 0;
  bool complete = false;
  bool delivered = false;
  Handler on_complete;
  Handler on_piece;
};

SheetBackdrop::SheetBackdrop(SheetHost& host) : host_(host) {}

SheetBackdrop::~SheetBackdrop() = default;

std::shared_ptr<SheetBackdrop::Job> SheetBackdrop::StartBackdrop(const Rect& rect) {
  auto job = std::make_shared<Job>();
  job->rect = rect;
  job->tab = host_.ActiveTabId();
  job->peek_visible = host_.HasWindow() && host_.IsPeekVisible();
  job->started = host_.Now();
  if (host_.HasWindow()) {
    for (const SheetHost::BackdropSource& source : host_.BackdropSources(job->peek_visible)) {
      // Edges that merely touch do not overlap: a toolbar ending at y 52 is left out of a
      // rectangle that starts at y 52.
      if (source.bounds.IsEmpty() || !Overlaps(source.bounds, rect)) continue;
      // Positions are relative to the overlay and may be negative: a sidebar at y 0 under a
      // rectangle starting at y 52 gives a piece at y -52.
      const Rect piece{source.bounds.x - rect.x, source.bounds.y - rect.y, source.bounds.width, source.bounds.height};
      ++job->pending;
      // The host runs the answer only while the browser is there, and this
      // backdrop lives as long as the browser does.
      host_.CaptureBackdropSource(source.z, [this, job, piece, z = source.z](std::optional<std::string> jpeg) {
        OnBackdropShot(job, piece, z, std::move(jpeg));
      });
    }
  }
  // With nothing to capture no answer will ever arrive, so the job has to be completed here.
  if (job->pending == 0) job->complete = true;
  return job;
}

void SheetBackdrop::OnBackdropShot(const std::shared_ptr<Job>& job, const Rect& piece, int32_t z,
                                   std::optional<std::string> jpeg) {
  if (std::getenv("ZELTO_DEBUG_VIEWS")) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(host_.Now() - job->started);
    LOG(WARNING) << "backdrop piece " << z << " ok=" << (jpeg ? 1 : 0) << " in " << elapsed.count() << "ms"
                 << (job->delivered ? " (too late)" : "");
  }
  // A failed capture adds no piece but is still counted off below, so it cannot hold up the
  // others.
  if (jpeg && !jpeg->empty()) {
    const std::string key = std::to_string(++backdrop_sequence_) + ".jpg";
    host_.PublishBackdropImage(key, std::move(*jpeg));
    json::Value entry = {{"x", piece.x},
                         {"y", piece.y},
                         {"w", piece.width},
                         {"h", piece.height},
                         {"z", z},
                         {"src", std::string(kUiOrigin) + "backdrop/" + key}};
    // Sent before the entry is moved into the list, and only to a receiver that was already served
    // without it.
    if (job->delivered && job->on_piece) job->on_piece(entry);
    job->pieces.push_back(std::move(entry));
  }
  if (--job->pending > 0) return;
  job->complete = true;
  // A job that was replaced or taken in the meantime no longer matches and is not offered again.
  if (job == prepared_backdrop_) completed_backdrop_ = job;
  if (job->on_complete && !job->delivered) {
    job->delivered = true;
    job->on_complete(json::Value(job->pieces));
  }
}

// Setting on_complete also marks the job as taken, which ReusableBackdrop checks. For a complete
// job the handler runs inside this call, so callers must be ready for it.
void SheetBackdrop::DeliverBackdrop(const std::shared_ptr<Job>& job, int64_t timeout_ms, Handler on_complete,
                                    Handler on_piece) {
  job->on_complete = std::move(on_complete);
  job->on_piece = std::move(on_piece);
  if (job->complete) {
    job->delivered = true;
    job->on_complete(json::Value(job->pieces));
    return;
  }
  // On timeout the receiver gets what is there: with two of three pictures in, it gets two, and
  // the third follows through on_piece.
  host_.PostDelayed(
      [job] {
        if (job->delivered) return;
        job->delivered = true;
        job->on_complete(json::Value(job->pieces));
      },
      timeout_ms);
}

void SheetBackdrop::CaptureBackdrop(const Rect& rect, Handler on_complete, Handler on_piece) {
  DeliverBackdrop(StartBackdrop(rect), kTimeoutMs, std::move(on_complete), std::move(on_piece));
}

// Prefers a completed job to one still running. Both slots are emptied whatever the outcome, so a
// job serves one sheet at most.
std::shared_ptr<SheetBackdrop::Job> SheetBackdrop::ReusableBackdrop(const Rect& rect) {
  const SheetHost::SteadyTime now = host_.Now();
  const bool peek_visible = host_.HasWindow() && host_.IsPeekVisible();
  const std::string tab = host_.ActiveTabId();
  auto qualifies = [&](const std::shared_ptr<Job>& job) {
    return job && !job->on_complete && job->rect == rect && job->tab == tab && job->peek_visible == peek_visible &&
           now - job->started <= kReuseWindow;
  };
  std::shared_ptr<Job> result;
  if (qualifies(completed_backdrop_)) {
    result = completed_backdrop_;
  } else if (qualifies(prepared_backdrop_)) {
    result = prepared_backdrop_;
  }
  prepared_backdrop_.reset();
  completed_backdrop_.reset();
  return result;
}

void SheetBackdrop::PrepareBackdrop(const Rect& rect) {
  if (prepared_backdrop_ && prepared_backdrop_->rect == rect && prepared_backdrop_->tab == host_.ActiveTabId() &&
      host_.Now() - prepared_backdrop_->started <= kPrepareRepeatWindow) {
    return;
  }
  prepared_backdrop_ = StartBackdrop(rect);
  // Such a job finished before it was put in its slot, so OnBackdropShot had no chance to record
  // it.
  if (prepared_backdrop_->complete) completed_backdrop_ = prepared_backdrop_;
}

}  // namespace zelto
