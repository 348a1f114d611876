// The state push: the UI pages learn the browser's state from one document,
// sent whole to a page that holds none and as a patch to one that holds an
// earlier copy. Pushes are gathered into one per frame, and the overlay
// pages out of sight are brought up to date at most once a second.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "browser/ui/ui_client.h"
#include "core/state_snapshot.h"

namespace zelto {

class StatePusher;

// What the push needs of the rest of the browser.
class StatePushHost {
 public:
  virtual ~StatePushHost() = default;
  // The state document as it stands now; null while there is nothing to
  // build it from.
  virtual std::shared_ptr<const core::StateSnapshot> BuildSnapshot() = 0;
  // Whether the page of `surface` is there and has finished loading.
  virtual bool PageLoaded(UiSurface surface) const = 0;
  // Whether the overlay page of `surface` is out of sight and not about to
  // be shown.
  virtual bool PageHidden(UiSurface surface) const = 0;
  virtual void RunScript(UiSurface surface, const std::string& script) = 0;
  // Runs `step` on the UI thread after `delay_ms`, with the push of that
  // moment; nothing runs when there is none.
  virtual void PostDelayed(std::function<void(StatePusher&)> step, int64_t delay_ms) = 0;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // The browser is closing: its pages get no more pushes.
  virtual bool Closing() const = 0;
  // After every flush (the new-tab page's data follows the document).
  virtual void AfterFlush() = 0;
};

class StatePusher {
 public:
  static constexpr int64_t kPushDelayMs = 16;
  static constexpr int64_t kCatchUpDelayMs = 1000;
  static constexpr std::chrono::nanoseconds kHiddenPageInterval{1'000'000'000};
  enum class PushMode { kSkipHiddenPages, kForceAll };

  explicit StatePusher(std::unique_ptr<StatePushHost> host);
  ~StatePusher();
  StatePusher(const StatePusher&) = delete;
  StatePusher& operator=(const StatePusher&) = delete;

  // A push soon: every call within one frame makes one push.
  void PushState();
  // A push now, to the pages that need it (`kForceAll`: to hidden ones too).
  void FlushState(PushMode mode);
  // Builds the document now and returns the script that brings the page of
  // `surface` up to it (the whole document, or only what changed since its
  // last push), noted as pushed but not sent; empty when the page already
  // has it.
  std::string StatePushFor(UiSurface surface);
  // The next push to `surface` sends the whole document (the page loaded
  // anew, went away, or lost track of its copy).
  void ForgetStatePush(UiSurface surface);

 private:
  // The document each page was last sent, and its number, so that the next
  // push carries only what changed.
  struct PushedState {
    std::shared_ptr<const core::StateSnapshot> snapshot;
    uint64_t seq = 0;
  };
  // The script that brings a page holding `before` to `now` (numbered
  // `seq`); empty when it already has it.
  static std::string StateScript(const PushedState& before, const core::StateSnapshot& now, uint64_t seq);
  static size_t Index(UiSurface surface) { return static_cast<size_t>(surface); }
  // Posts a flush `delay_ms` later unless the one `pending` marks is
  // already posted.
  void PostFlush(bool StatePusher::*pending, int64_t delay_ms);

  std::unique_ptr<StatePushHost> host_;
  std::array<std::chrono::steady_clock::time_point, kUiSurfaceCount> last_push_{};
  std::array<PushedState, kUiSurfaceCount> pushed_{};
  uint64_t state_seq_ = 0;
  bool push_pending_ = false;
  bool catch_up_pending_ = false;
};

}  // namespace zelto
