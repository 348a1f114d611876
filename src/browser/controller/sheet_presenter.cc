// The sheet overlay's openings and closings (see sheet_presenter.h).
#include "browser/controller/sheet_presenter.h"

namespace zelto {
namespace {

// The sheets that may stay beside the peek sidebar: both are about the
// sidebar's own spaces and routes.
bool KeepsPeekOpen(const std::string& name) { return name == "spaces" || name == "proxy"; }

}  // namespace

// The backdrop keeps a reference to the host, so the host has to be initialised before it and must
// live as long.
SheetPresenter::SheetPresenter(std::unique_ptr<SheetHost> host) : host_(std::move(host)), backdrop_(*host_) {}

SheetPresenter::~SheetPresenter() = default;

// Without a window the result is empty. The find bar covers a strip at the top of the content, and
// any other mode the full width below the toolbar: a 1200 by 800 window with a toolbar ending at
// 52 gives a rectangle at y 52, 748 high.
Rect SheetPresenter::BoundsFor(const std::string& mode) const {
  const WindowPanels panels = host_->Panels();
  if (!host_->HasWindow() || panels.window.IsEmpty()) return {};
  if (mode == "find") return {panels.content.x, panels.content.y, panels.content.width, kFindBarHeight};
  const int top = panels.toolbar.IsEmpty() ? 0 : panels.toolbar.y + panels.toolbar.height;
  return {0, top, panels.window.width, panels.window.height - top};
}

bool SheetPresenter::ShowsOrAwaits(const std::string& name) const {
  return sheet_mode_ == name || (pending_sheet_ && pending_sheet_->first == name);
}

// Opening runs in stages: state and bounds here, the backdrop, the page's "open" event, and the
// overlay once the page is ready. Each stage carries the generation number, so a later show or
// hide makes the stages still under way give up.
void SheetPresenter::ShowSheet(const std::string& name, const json::Value& args) {
  if (name.empty()) return;
  // Another sheet in place of the question where a link opens leaves that
  // link to be asked about again once the sheet closes.
  if (name != "openwith" && ShowsOrAwaits("openwith")) {
    // If the question is not the current sheet, ShowsOrAwaits can only have matched the pending
    // one, so the pointer is set.
    const json::Value& asked = sheet_mode_ == "openwith" ? sheet_args_ : pending_sheet_->second;
    if (std::string url = json::Str(asked, "url"); !url.empty()) host_->AskAgainAboutLink(url);
  }
  // There is one waiting place, so of several early requests the last one wins.
  if (!host_->HasWindow() || !host_->PageLoaded(UiSurface::kSheet) || host_->Closing()) {
    pending_sheet_ = std::make_pair(name, args);
    return;
  }
  host_->CloseExtensionPopup();
  if (!KeepsPeekOpen(name)) host_->HidePeek();
  host_->HideSuggestions();
  if (sheet_mode_ == "find" && name != "find") host_->StopFind();

  const bool was_visible = host_->IsSheetVisible();
  // Read before the mode changes, so the old and the new rectangle can be compared below.
  const Rect old_rect = SheetBounds();
  sheet_mode_ = name;
  sheet_args_ = args.is_object() ? args : json::Value::object();
  const Rect rect = SheetBounds();
  const std::string tab = host_->ActiveTabId();
  const SheetHost::SteadyTime now = host_->Now();
  // The time is that of the last full opening; a quick switch does not renew it, so a run of
  // switches gets a new backdrop once the window has passed.
  const bool same_tab_recent = tab == last_backdrop_tab_ && now - last_backdrop_time_ <= kQuickSwitchWindow;
  const bool quick = was_visible && name != "find" && rect == old_rect && same_tab_recent;
  const int32_t generation = ++sheet_generation_;
  if (const json::Value* anchor = json::Get(sheet_args_, "anchor"); anchor && anchor->is_object()) {
    TranslateSheetAnchor(rect);
  }
  sheet_preparing_ = true;

  // The overlay stays up and the message carries no backdrop at all, while the find bar further
  // down sends an empty list.
  if (quick) {
    OpenSheetStep(name, rect, generation, nullptr);
    return;
  }
  // Hidden before the capture starts; OpenSheetStep then takes the path that waits for the page.
  if (was_visible) host_->HideSheetOverlay();
  if (name == "find") {
    const json::Value none = json::Value::array();
    OpenSheetStep(name, rect, generation, &none);
    return;
  }
  last_backdrop_tab_ = tab;
  last_backdrop_time_ = now;
  std::shared_ptr<SheetBackdrop::Job> job = backdrop_.ReusableBackdrop(rect);
  if (!job) job = backdrop_.StartBackdrop(rect);
  backdrop_.DeliverBackdrop(
      job, SheetBackdrop::kTimeoutMs,
      [this, name, rect, generation](const json::Value& pieces) { OpenSheetStep(name, rect, generation, &pieces); },
      [this, generation](const json::Value& piece) { OnBackdropPiece(generation, piece); });
}

void SheetPresenter::ShowPendingSheet() {
  if (!pending_sheet_) return;
  // Moved out and cleared first, because ShowSheet may put the same request back if the page is
  // still not ready.
  auto [name, args] = std::move(*pending_sheet_);
  pending_sheet_.reset();
  ShowSheet(name, args);
}

void SheetPresenter::OnBackdropPiece(int32_t generation, const json::Value& piece) {
  if (!host_->HasWindow() || sheet_mode_.empty()) return;
  json::Value numbered = piece;
  numbered["gen"] = generation;
  host_->SendUiEvent(UiSurface::kSheet, "backdropPiece", numbered);
}

// Works on a copy of the arguments, in which mode, generation, frame and layout replace entries of
// the same name. The state is flushed before "open" is sent.
void SheetPresenter::OpenSheetStep(const std::string& name, const Rect& rect, int32_t generation,
                                   const json::Value* backdrop) {
  if (generation != sheet_generation_ || !host_->HasWindow() || host_->Closing()) return;
  sheet_preparing_ = false;
  json::Value payload = sheet_args_;
  payload["mode"] = name;
  payload["gen"] = generation;
  payload["frame"] = RectJson(rect);
  payload["layout"] = host_->OverlayLayout(rect);
  if (backdrop) payload["backdrop"] = *backdrop;
  host_->FlushState();
  host_->SendUiEvent(UiSurface::kSheet, "open", payload);
  if (host_->IsSheetVisible()) {
    // A quick switch: the overlay stays, and waits for no acknowledgement.
    host_->ShowSheetOverlay(rect, true);
    return;
  }
  sheet_rect_ = rect;
  sheet_awaiting_ready_ = true;
  // Opens the sheet even if the page does not report ready. Whichever comes second, report or
  // timer, finds the waiting flag cleared and does nothing.
  host_->PostDelayed([this, generation] { OnSheetReady(generation); }, kReadyFallbackMs);
}

// Turns an anchor given relative to its panel into overlay coordinates. With the toolbar at (240,
// 0), an anchor at (30, 40) and the overlay at (0, 52), the result is (270, -12). It must run once
// per opening, since a second pass would shift the anchor again.
void SheetPresenter::TranslateSheetAnchor(const Rect& overlay) {
  const json::Value& anchor = sheet_args_["anchor"];
  const std::string surface = json::Str(anchor, "surface", "toolbar");
  const WindowPanels panels = host_->Panels();
  const Rect origin = surface == "sidebar" ? panels.sidebar : surface == "peek" ? panels.peek : panels.toolbar;
  const Rect translated{origin.x + json::Int(anchor, "x", 0) - overlay.x,
                        origin.y + json::Int(anchor, "y", 0) - overlay.y, json::Int(anchor, "w", 0),
                        json::Int(anchor, "h", 0)};
  sheet_args_["anchor"] = RectJson(translated);
}

void SheetPresenter::OnSheetReady(int32_t generation) {
  if (generation != sheet_generation_ || !sheet_awaiting_ready_ || !host_->HasWindow() || sheet_mode_.empty()) {
    return;
  }
  const int32_t fade = ++fade_generation_;
  if (!host_->HasSheetView()) {
    host_->ShowSheetOverlay(sheet_rect_, true);
    sheet_awaiting_ready_ = false;
    return;
  }
  // The find bar shows at once; any other sheet is shown transparent and
  // fades in once its page has had the time to paint.
  const bool find = sheet_mode_ == "find";
  // Made transparent before it is shown, so the page's previous picture does not flash up.
  if (!find) host_->FadeSheetView(0, 0);
  host_->ShowSheetOverlay(sheet_rect_, true);
  if (find) {
    host_->FadeSheetView(1, 0);
  } else {
    host_->FadeSheetView(0, 0);
    // The fallback for a page that does not report its painting; OnSheetPainted raises the fade
    // number and so cancels this timer.
    host_->PostDelayed(
        [this, fade] {
          if (fade_generation_ == fade && host_->HasSheetView()) host_->FadeSheetView(1, kFadeInMs);
        },
        kFadeDelayMs);
  }
  sheet_awaiting_ready_ = false;
}

void SheetPresenter::OnSheetPainted(int32_t generation) {
  if (generation != sheet_generation_ || !host_->HasWindow() || !host_->IsSheetVisible()) return;
  ++fade_generation_;
  if (host_->HasSheetView()) host_->FadeSheetView(1, kFadeInMs);
}

void SheetPresenter::HideSheet(bool refocus) {
  // Raised before the early return, so an opening still in preparation is dropped even if there is
  // nothing to hide.
  ++sheet_generation_;
  host_->StopRecordingShortcut();
  sheet_awaiting_ready_ = false;
  sheet_preparing_ = false;
  if (!host_->HasWindow() || sheet_mode_.empty()) return;
  if (sheet_mode_ == "find") host_->StopFind();
  sheet_mode_.clear();
  sheet_args_ = json::Value::object();
  ++fade_generation_;
  host_->HideSheetOverlay();
  // Back to full opacity without a fade, as the sheet may be closed while it is still transparent.
  if (host_->HasSheetView()) host_->FadeSheetView(1, 0);
  host_->SendUiEvent(UiSurface::kSheet, "closed", json::Value::object());
  if (refocus) host_->FocusContent();
  // Comes last: the mode is already cleared, so a question opened from here does not meet the old
  // sheet.
  host_->AskAboutNextLink();
}

// The bounds follow at once, but the pictures wait for the resizing to settle: each call raises
// the number, so of ten calls within the delay the last alone captures.
void SheetPresenter::RelayoutSheet() {
  if (!host_->HasWindow() || !host_->IsSheetVisible() || sheet_mode_.empty()) return;
  host_->ShowSheetOverlay(SheetBounds(), false);
  if (sheet_mode_ == "find") return;
  const int32_t relayout = ++relayout_generation_;
  host_->PostDelayed(
      [this, relayout] {
        if (relayout_generation_ != relayout || !host_->HasWindow() || !host_->IsSheetVisible()) return;
        const Rect rect = SheetBounds();
        backdrop_.CaptureBackdrop(
            rect,
            [this, rect](const json::Value& pieces) {
              // Checked again because the sheet may have closed during the capture. No piece
              // handler is given, so pictures that miss the timeout are not sent.
              if (!host_->HasWindow() || !host_->IsSheetVisible()) return;
              host_->SendUiEvent(UiSurface::kSheet, "backdrop",
                                 json::Value{{"frame", RectJson(rect)},
                                             {"layout", host_->OverlayLayout(rect)},
                                             {"backdrop", pieces}});
            },
            nullptr);
      },
      kRelayoutDelayMs);
}

// Captures ahead of an opening so that ShowSheet may find its backdrop ready. It does nothing
// while a sheet is visible or opening.
void SheetPresenter::PrepareSheet() {
  if (!host_->HasWindow() || host_->Closing() || host_->IsSheetVisible() || SheetOpening() ||
      !host_->PageLoaded(UiSurface::kSheet)) {
    return;
  }
  // The regular sheet rectangle, whatever sheet is named now.
  const Rect rect = BoundsFor("prepare");
  if (!rect.IsEmpty()) backdrop_.PrepareBackdrop(rect);
}

}  // namespace zelto
