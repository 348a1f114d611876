// Sheets: where the sheet overlay goes, what the sheet page is told when a
// sheet opens, and when the overlay is revealed. Every opening and closing
// moves the sheet generation; the delayed steps (the backdrop delivery, the
// readiness fallback, the fade and the relayout) carry the generation they
// belong to and do nothing once it has moved on.
#include <gtk/gtk.h>

#include "browser/controller/browser_controller.h"
#include "browser/platform/platform.h"
#include "core/workspace.h"

namespace zelto {
namespace {

constexpr int32_t kFindBarHeight = 44;
constexpr int64_t kReadyFallbackMs = 140;
// Counted from the "open" event with no word from the page: the overlay is shown at 140 ms, the
// fade starts 160 ms later at 300 ms, and the page is fully opaque at about 370 ms.
constexpr int64_t kFadeDelayMs = 160;
constexpr int32_t kFadeInMs = 70;
constexpr int64_t kRelayoutDelayMs = 160;
// A sheet that opens over the same tab within this time reuses the look of
// the last one instead of waiting for a new backdrop.
constexpr std::chrono::nanoseconds kQuickSwitchWindow{2'999'999'999};

// The sheets that may stay beside the peek sidebar: both are about the
// sidebar's own spaces and routes.
bool KeepsPeekOpen(const std::string& name) { return name == "spaces" || name == "proxy"; }

}  // namespace

// The result follows `sheet_mode_`, so it changes as soon as the mode does. Find gets a strip
// across the top of the content; other sheets get everything below the toolbar: a 1200x800 window
// with a toolbar at y 0, 40 high, gives {0, 40, 1200, 760}. An empty toolbar rectangle gives top
// 0, and so the whole window.
Rect BrowserController::SheetBounds() const {
  if (!window_ || !window_->window()) return {};
  if (sheet_mode_ == "find") {
    const Rect content = window_->ContentBounds();
    return {content.x, content.y, content.width, kFindBarHeight};
  }
  const Rect toolbar = window_->ToolbarBounds();
  const int top = toolbar.IsEmpty() ? 0 : toolbar.y + toolbar.height;
  const Rect window = window_->WindowBounds();
  return {0, top, window.width, window.height - top};
}

// Null while the sheet page has no view, so callers test it before they fade.
void* BrowserController::SheetHandle() const { return ui_browsers_[Index(UiSurface::kSheet)].get(); }

void BrowserController::ShowSheet(const std::string& name, const json::Value& args) {
  if (name.empty()) return;
  // Another sheet in place of the question where a link opens leaves that
  // link to be asked about again once the sheet closes.
  if (name != "openwith" && AskingWhereALinkOpens()) {
    // The question may be open already or still waiting in `pending_sheet_`, so its arguments are
    // read from whichever holds it. The link goes to the front of the queue, ahead of those
    // already waiting.
    const json::Value& asked = sheet_mode_ == "openwith" ? sheet_args_ : pending_sheet_->second;
    if (std::string url = json::Str(asked, "url"); !url.empty()) links_to_ask_.push_front(std::move(url));
  }
  const size_t sheet = Index(UiSurface::kSheet);
  if (!window_ || !ui_browsers_[sheet] || !ui_loaded_[sheet] || closing()) {
    // There is one slot: a later request that also has to wait replaces this one.
    pending_sheet_ = std::make_pair(name, args);
    return;
  }
  CloseExtensionPopup();
  if (!KeepsPeekOpen(name)) SetPeekVisible(false, false);
  HideSuggestions();
  if (sheet_mode_ == "find" && name != "find") StopFind();

  const bool was_visible = window_->IsSheetVisible();
  // Taken before `sheet_mode_` changes, since the bounds depend on the mode; read afterwards it
  // would equal `rect`, and the comparison below would tell nothing.
  const Rect old_rect = SheetBounds();
  sheet_mode_ = name;
  sheet_args_ = args.is_object() ? args : json::Value::object();
  const Rect rect = SheetBounds();
  const std::string tab = workspace_.active_tab_id();
  const SteadyTime now = std::chrono::steady_clock::now();
  const bool same_tab_recent = tab == last_backdrop_tab_ && now - last_backdrop_time_ <= kQuickSwitchWindow;
  // A quick switch keeps the overlay on screen and does not renew `last_backdrop_time_`, so the
  // window runs from the last backdrop: switches 1 s and 2.5 s after it can be quick, one at 3.5 s
  // takes a new backdrop.
  const bool quick = was_visible && name != "find" && rect == old_rect && same_tab_recent;
  const int32_t generation = ++sheet_generation_;
  if (const json::Value* anchor = json::Get(sheet_args_, "anchor"); anchor && anchor->is_object()) {
    // Comes before every path to `OpenSheetStep`, which copies `sheet_args_` into the payload.
    TranslateSheetAnchor(rect);
  }
  sheet_preparing_ = true;

  if (quick) {
    OpenSheetStep(name, rect, generation, nullptr);
    return;
  }
  // With the overlay hidden, `OpenSheetStep` takes the path that waits for the page instead of the
  // quick one.
  if (was_visible) window_->HideSheet();
  if (name == "find") {
    // An empty array is still sent as "backdrop", while the null pointer of a quick switch leaves
    // the field out.
    const json::Value none = json::Value::array();
    OpenSheetStep(name, rect, generation, &none);
    return;
  }
  last_backdrop_tab_ = tab;
  last_backdrop_time_ = now;
  std::shared_ptr<BackdropJob> job = ReusableBackdrop(rect);
  if (!job) job = StartBackdrop(rect);
  DeliverBackdrop(
      job, kBackdropTimeoutMs,
      [name, rect, generation](const json::Value& pieces) {
        if (BrowserController* controller = Get()) controller->OpenSheetStep(name, rect, generation, &pieces);
      },
      [generation](const json::Value& piece) {
        BrowserController* controller = Get();
        if (!controller || !controller->window_ || controller->sheet_mode_.empty()) return;
        json::Value numbered = piece;
        // A piece can arrive after another sheet has replaced this one; the number says which
        // opening it was taken for.
        numbered["gen"] = generation;
        controller->SendUiEvent(UiSurface::kSheet, "backdropPiece", numbered);
      });
}

void BrowserController::OpenSheetStep(const std::string& name, const Rect& rect, int32_t generation,
                                      const json::Value* backdrop) {
  if (generation != sheet_generation_ || !window_ || closing()) return;
  sheet_preparing_ = false;
  json::Value payload = sheet_args_;
  payload["mode"] = name;
  payload["gen"] = generation;
  payload["frame"] = RectJson(rect);
  payload["layout"] = SheetLayout(rect);
  if (backdrop) payload["backdrop"] = *backdrop;
  // The page draws from the state it has when "open" arrives.
  FlushState(PushMode::kForceAll);
  SendUiEvent(UiSurface::kSheet, "open", payload);
  if (window_->IsSheetVisible()) {
    // A quick switch: the overlay stays, and waits for no acknowledgement.
    window_->ShowSheet(rect, true);
    return;
  }
  // Both are set before the page can answer: `OnSheetReady` shows the overlay at this rectangle
  // and returns early unless the flag is on. The fallback calls the same handler, so whichever
  // comes first clears the flag and the other does nothing.
  sheet_rect_ = rect;
  sheet_awaiting_ready_ = true;
  PostToController([generation](BrowserController& controller) { controller.OnSheetReady(generation); },
                   kReadyFallbackMs);
}

// Turns an anchor relative to a surface into overlay coordinates. A button at (30, 8) in a toolbar
// at (240, 0), with the overlay at (0, 40), gives x 240 + 30 - 0 = 270 and y 0 + 8 - 40 = -32,
// above the overlay's top edge. A missing or unknown surface counts as the toolbar.
void BrowserController::TranslateSheetAnchor(const Rect& overlay) {
  const json::Value& anchor = sheet_args_["anchor"];
  const std::string surface = json::Str(anchor, "surface", "toolbar");
  Rect origin;
  if (surface == "sidebar") {
    origin = window_->SidebarBounds();
  } else if (surface == "peek") {
    origin = window_->PeekBounds();
  } else {
    origin = window_->ToolbarBounds();
  }
  const Rect translated{origin.x + json::Int(anchor, "x", 0) - overlay.x, origin.y + json::Int(anchor, "y", 0) - overlay.y,
                        json::Int(anchor, "w", 0), json::Int(anchor, "h", 0)};
  sheet_args_["anchor"] = RectJson(translated);
}

void BrowserController::OnSheetReady(int32_t generation) {
  if (generation != sheet_generation_ || !sheet_awaiting_ready_ || !window_ || sheet_mode_.empty()) return;
  void* handle = SheetHandle();
  const int32_t fade = ++fade_generation_;
  if (!handle) {
    window_->ShowSheet(sheet_rect_, true);
    sheet_awaiting_ready_ = false;
    return;
  }
  const bool find = sheet_mode_ == "find";
  // Made transparent before the overlay appears, so that the page's earlier look does not flash
  // up; it stays so until `OnSheetPainted` or the delayed fade below.
  if (!find) platform::FadePanel(handle, 0, 0);
  window_->ShowSheet(sheet_rect_, true);
  if (find) {
    platform::FadePanel(handle, 1, 0);
  } else {
    platform::FadePanel(handle, 0, 0);
    PostToController(
        [fade](BrowserController& controller) {
          // Fetched again, because the view may be gone after the delay.
          void* later = controller.SheetHandle();
          if (controller.fade_generation_ == fade && later) platform::FadePanel(later, 1, kFadeInMs);
        },
        kFadeDelayMs);
  }
  sheet_awaiting_ready_ = false;
}

void BrowserController::OnSheetPainted(int32_t generation) {
  if (generation != sheet_generation_ || !window_ || !window_->IsSheetVisible()) return;
  // Cancels the delayed fade of `OnSheetReady`, so the page does not fade in twice.
  ++fade_generation_;
  if (void* handle = SheetHandle()) platform::FadePanel(handle, 1, kFadeInMs);
}

void BrowserController::HideSheet(bool refocus) {
  ++sheet_generation_;
  RecordShortcut(false);
  sheet_awaiting_ready_ = false;
  sheet_preparing_ = false;
  // The mode is set as soon as `ShowSheet` starts an opening, so one still waiting for its
  // backdrop gets past this test and is closed like a shown sheet.
  if (!window_ || sheet_mode_.empty()) return;
  if (sheet_mode_ == "find") StopFind();
  sheet_mode_.clear();
  sheet_args_ = json::Value::object();
  ++fade_generation_;
  window_->HideSheet();
  // A close in the middle of a fade would otherwise leave the view partly transparent.
  if (void* handle = SheetHandle()) platform::FadePanel(handle, 1, 0);
  SendUiEvent(UiSurface::kSheet, "closed", json::Value::object());
  if (refocus) window_->FocusContent();
  // Comes last, with the mode cleared and the overlay hidden, because the next question is itself
  // a sheet.
  AskAboutNextLink();
}

void BrowserController::RelayoutSheet() {
  if (!window_ || !window_->IsSheetVisible() || sheet_mode_.empty()) return;
  window_->ShowSheet(SheetBounds(), false);
  if (sheet_mode_ == "find") return;
  // Resizes at 0, 50 and 100 ms each move the overlay at once, but only the last number still
  // matches when its delay ends, so one backdrop is taken, at 260 ms.
  const int32_t relayout = ++relayout_generation_;
  PostToController(
      [relayout](BrowserController& controller) {
        if (controller.relayout_generation_ != relayout || !controller.window_ ||
            !controller.window_->IsSheetVisible()) {
          return;
        }
        // Read anew, since the mode or the window may have changed during the delay.
        const Rect rect = controller.SheetBounds();
        controller.CaptureBackdrop(
            rect,
            [rect](const json::Value& pieces) {
              BrowserController* later = Get();
              if (!later || !later->window_ || !later->window_->IsSheetVisible()) return;
              later->SendUiEvent(UiSurface::kSheet, "backdrop",
                                 json::Value{{"frame", RectJson(rect)},
                                             {"layout", later->SheetLayout(rect)},
                                             {"backdrop", pieces}});
            },
            nullptr);
      },
      kRelayoutDelayMs);
}

}  // namespace zelto
