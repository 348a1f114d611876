// The controller's side of clearing browsing data: the workspace, the
// history and the request contexts, for the clearing.
#include <memory>

#include "browser/controller/browser_controller.h"
#include "browser/controller/data_clearing.h"
#include "browser/profiles/space_profiles.h"

namespace zelto {

// What the clearing reads of the workspace, the history and the request
// contexts.
class BrowserController::DataClearingLink : public DataClearingHost {
 public:
  explicit DataClearingLink(BrowserController& controller) : c_(controller) {}

  const core::Workspace& CurrentWorkspace() const override { return c_.workspace_; }
  core::History& CurrentHistory() override { return c_.history_; }
  void ScheduleHistorySave() override { c_.ScheduleHistorySave(); }

  bool HasContexts() const override { return c_.space_profiles_ != nullptr; }
  engine::RequestContext ReadyContextFor(const std::string& id, const std::string& cookie_source) override {
    return c_.space_profiles_ ? c_.space_profiles_->ReadyContextFor(id, cookie_source) : engine::RequestContext();
  }
  engine::RequestContext ExistingContextFor(const std::string& id) override {
    return c_.space_profiles_ ? c_.space_profiles_->ExistingContextFor(id) : engine::RequestContext();
  }
  void OnClearingDone() override {
    c_.ReleaseUnusedProfiles();
    c_.PushState();
  }

 private:
  BrowserController& c_;
};

std::unique_ptr<DataClearing> BrowserController::MakeDataClearing() {
  return std::make_unique<DataClearing>(std::make_unique<DataClearingLink>(*this));
}

}  // namespace zelto
