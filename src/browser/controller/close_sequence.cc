#include "browser/controller/close_sequence.h"

namespace zelto {

CloseSequence::CloseSequence(std::unique_ptr<CloseHost> host) : host_(std::move(host)) {}

CloseSequence::~CloseSequence() = default;

void CloseSequence::RequestQuit() {
  if (host_->HasWindow()) {
    host_->CloseWindow();
  } else {
    host_->QuitLoop();
  }
}

void CloseSequence::QuitForSignal() {
  forced_close_ = true;
  if (!host_->HasWindow()) {
    host_->QuitLoop();
    return;
  }
  host_->CloseWindow();
  // Pages that hold on past the time allowed (a page that never answers its
  // unload) are closed without their handlers; the workspace and history
  // were written at the first close request.
  host_->PostDelayed(
      [](CloseSequence& sequence) {
        if (!sequence.host_->ForceCloseTabPages()) sequence.host_->CloseWindow();
      },
      kSignalCloseGraceMs);
  host_->PostDelayed([](CloseSequence& sequence) { sequence.host_->QuitLoop(); }, 2 * kSignalCloseGraceMs);
}

void CloseSequence::RequestRestart() {
  restart_requested_ = true;
  RequestQuit();
}

bool CloseSequence::OnWindowCloseRequested() {
  if (!close_started_) {
    close_started_ = true;
    closing_ = true;
    host_->SaveForClose();
  }
  host_->AskTabPagesToClose();
  if (host_->AnyTabBrowser()) return false;
  if (host_->AnyUiBrowser()) {
    host_->CloseUiPages();
    return false;
  }
  return true;
}

void CloseSequence::OnCloseDeclined() {
  if (closing_) EndCloseSequence();
}

void CloseSequence::OnTabBrowserGone() {
  if (closing_ && !host_->AnyTabBrowser()) PostWindowClose();
}

void CloseSequence::OnUiBrowserGone() {
  if (closing_ && !host_->AnyUiBrowser()) PostWindowClose();
}

void CloseSequence::PostWindowClose() {
  host_->PostDelayed([](CloseSequence& sequence) { sequence.host_->CloseWindow(); }, 0);
}

void CloseSequence::EndCloseSequence() {
  // The user chose to stay on a page, so the browser keeps running, and the
  // next close request starts over with fresh saves.
  closing_ = false;
  close_started_ = false;
  host_->ResumeAfterStay();
}

}  // namespace zelto
