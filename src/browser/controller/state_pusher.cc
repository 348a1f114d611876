/*
 * Keeps the UI pages' copies of the state document current. Requests are gathered into one delayed
 * flush, which builds a snapshot and sends each loaded page the script leading from its last copy
 * to the new one. What a page was sent is remembered by snapshot and number, and forgetting it
 * makes the next script a whole document.
 */
#include "browser/controller/state_pusher.h"

#include <map>

#include "browser/controller/ui_bridge.h"

namespace zelto {

StatePusher::StatePusher(std::unique_ptr<StatePushHost> host) : host_(std::move(host)) {}

StatePusher::~StatePusher() = default;

void StatePusher::PushState() { PostFlush(&StatePusher::push_pending_, kPushDelayMs); }

// `pending` names the flag to use, so the frame push and the catch-up are posted independently of
// each other.
void StatePusher::PostFlush(bool StatePusher::*pending, int64_t delay_ms) {
  if (this->*pending) return;
  this->*pending = true;
  host_->PostDelayed(
      [pending](StatePusher& pusher) {
        // Cleared before the flush, so that a flush that skips a page again can post the next
        // catch-up.
        pusher.*pending = false;
        pusher.FlushState(PushMode::kSkipHiddenPages);
      },
      delay_ms);
}

void StatePusher::FlushState(PushMode mode) {
  if (host_->Closing()) return;
  const std::shared_ptr<const core::StateSnapshot> snapshot = host_->BuildSnapshot();
  if (!snapshot) return;
  const uint64_t seq = ++state_seq_;
  const auto now = host_->Now();
  bool skipped = false;
  // Pages that hold the same document (or none) get the same script, made
  // once.
  std::map<const core::StateSnapshot*, std::string> scripts;
  for (size_t i = 0; i < kUiSurfaceCount; ++i) {
    const auto surface = static_cast<UiSurface>(i);
    if (!host_->PageLoaded(surface)) continue;
    // A hidden overlay needs no live state; it is refreshed at most once a
    // second, and a catch-up push brings it the last state it missed.
    if (mode == PushMode::kSkipHiddenPages && host_->PageHidden(surface) &&
        now - last_push_[i] < kHiddenPageInterval) {
      skipped = true;
      continue;
    }
    last_push_[i] = now;
    PushedState& pushed = pushed_[i];
    // Snapshot and number are stored together, so pages sharing a snapshot also share the number
    // their patch starts from.
    auto [made, fresh] = scripts.try_emplace(pushed.snapshot.get());
    if (fresh) made->second = StateScript(pushed, *snapshot, seq);
    // The page keeps its number while nothing changed.
    if (made->second.empty()) continue;
    pushed = {snapshot, seq};
    host_->RunScript(surface, made->second);
  }
  if (skipped) PostFlush(&StatePusher::catch_up_pending_, kCatchUpDelayMs);
  host_->AfterFlush();
}

// Numbers may have gaps: a page at 5 that flush 6 left unchanged gets a patch from 5 to 7.
std::string StatePusher::StateScript(const PushedState& before, const core::StateSnapshot& now, uint64_t seq) {
  if (!before.snapshot) return StatePushScript(now.text, seq);
  const std::string patch = core::StatePatch(*before.snapshot, now);
  return patch.empty() ? std::string() : StatePatchScript(patch, before.seq, seq);
}

// The caller must deliver the script, as later patches build on it.
std::string StatePusher::StatePushFor(UiSurface surface) {
  std::shared_ptr<const core::StateSnapshot> snapshot = host_->BuildSnapshot();
  if (!snapshot) return {};
  const uint64_t seq = ++state_seq_;
  PushedState& pushed = pushed_[Index(surface)];
  std::string script = StateScript(pushed, *snapshot, seq);
  if (!script.empty()) pushed = {std::move(snapshot), seq};
  return script;
}

void StatePusher::ForgetStatePush(UiSurface surface) { pushed_[Index(surface)] = {}; }

}  // namespace zelto
