// The close sequence: the window's close request saves everything once and
// asks every tab page to go, then the UI pages, and the window closes when
// the last of them is gone. A page whose leave prompt keeps it open ends the
// sequence, and the next request starts over. A session that is ending
// (a termination signal) asks no one: pages that do not go in time are
// closed without their handlers, and the process quits after a last grace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zelto {

class CloseSequence;

// What the close sequence needs of the rest of the browser.
class CloseHost {
 public:
  virtual ~CloseHost() = default;
  // Whether the main window is shown, which is what closing means.
  virtual bool HasWindow() const = 0;
  // Asks the window to close, which comes back as a close request.
  virtual void CloseWindow() = 0;
  virtual void QuitLoop() = 0;
  // Runs `step` on the UI thread after `delay_ms`, with the close sequence
  // of that moment; nothing runs when there is none.
  virtual void PostDelayed(std::function<void(CloseSequence&)> step, int64_t delay_ms) = 0;
  // The first close request: the transient UI goes and everything is saved
  // synchronously.
  virtual void SaveForClose() = 0;
  // Asks every tab page not asked yet to close (its leave handler may keep
  // it open).
  virtual void AskTabPagesToClose() = 0;
  virtual bool AnyTabBrowser() const = 0;
  virtual bool AnyUiBrowser() const = 0;
  // Takes the UI pages out of the window so that they close.
  virtual void CloseUiPages() = 0;
  // Closes the tab pages still open without their handlers; false when
  // none was left.
  virtual bool ForceCloseTabPages() = 0;
  // A page stayed: the tabs asked to close for the shutdown are awake again.
  virtual void ResumeAfterStay() = 0;
};

class CloseSequence {
 public:
  // How long a session's end waits for pages to close on their own.
  static constexpr int64_t kSignalCloseGraceMs = 3000;

  explicit CloseSequence(std::unique_ptr<CloseHost> host);
  ~CloseSequence();
  CloseSequence(const CloseSequence&) = delete;
  CloseSequence& operator=(const CloseSequence&) = delete;

  void RequestQuit();
  // Quits without asking pages, for a session that is ending: the close
  // sequence runs as usual, and pages that do not go in time are closed.
  void QuitForSignal();
  void RequestRestart();
  // The window was asked to close; true when it may close now.
  bool OnWindowCloseRequested();
  // A page's leave prompt kept it open while the browser was closing.
  void OnCloseDeclined();
  // A tab page or a UI page went; the last one lets the closing window go.
  void OnTabBrowserGone();
  void OnUiBrowserGone();

  bool closing() const { return closing_; }
  // The session is ending: pages are not asked.
  bool forced_close() const { return forced_close_; }
  bool restart_requested() const { return restart_requested_; }

 private:
  void PostWindowClose();
  void EndCloseSequence();

  std::unique_ptr<CloseHost> host_;
  bool closing_ = false;
  bool close_started_ = false;
  bool forced_close_ = false;
  bool restart_requested_ = false;
};

}  // namespace zelto
