// Installs asked for from the browser's pages: package paths, store input
// and the file dialog, each answered with the result object the pages show.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/extension_installs.h"
#include "browser/controller/store_watch.h"
#include "browser/controller/ui_bridge.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/update/update_manager.h"
#include "support/crx_signer.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace zelto {
namespace {

// Sends JSON commands through UiBridge as the page in kUiMain would, and checks the answers
// together with the extensions the controller then holds. The fixture gives each case its own
// controller over a temporary folder, so installed entries are counted from none. Package writes
// the file a command names, and Ask turns the callback's answer into a return value. The store
// watch case goes round the bridge: it collects the posted checks and runs them by hand.
const engine::QueryFrame kUiMain{true, "tarvok://ui/sheet.html"};

class ExtensionInstallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    // The data folder and managers have to be in place before a case sends its first command; the
    // commands used here get by with the other two managers null.
    controller_.SetDataDirForTesting(dir_.path());
    controller_.SetManagersForTesting(nullptr, std::make_unique<ExtensionsManager>(dir_.Child("Extensions"), nullptr),
                                      nullptr);
  }

  // Both callbacks fill the same optional, so a failure comes back as {"failed": message} and
  // shows its text in the caller's comparison. With no answer in time the expectation fails and
  // the caller gets a null value.
  json::Value Ask(const json::Value& request) {
    std::optional<json::Value> answer;
    bridge_.Dispatch(
        nullptr, kUiMain, request.dump(), [&](const json::Value& value) { answer = value; },
        [&](int, const std::string& message) { answer = json::Value{{"failed", message}}; });
    EXPECT_TRUE(testing::SpinUntil([&] { return answer.has_value(); }));
    return answer.value_or(json::Value());
  }

  std::string Package(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.Child(name);
    testing::WriteFileForTest(path, bytes);
    return path;
  }

  // Declared first and so destroyed last: the folder outlasts the controller that works in it, and
  // the controller outlasts the bridge that points to it.
  testing::TempDir dir_;
  BrowserController controller_;
  UiBridge bridge_{&controller_};
};

TEST_F(ExtensionInstallsTest, PackagePathsInstallByTheirExtension) {
  testing::CrxSigner signer;
  const std::string zip = testing::BuildZip({{"manifest.json", R"({"name": "Páge", "version": "1"})"}});
  const json::Value added =
      Ask({{"cmd", "ext.installFile"}, {"path", Package("Upper.CRX", signer.Crx3(zip))}});
  // The message is compared with itself, which leaves its wording open while an unexpected extra
  // key still fails.
  EXPECT_EQ(added, (json::Value{{"ok", true},
                                {"message", added["message"]},
                                {"name", "Páge"},
                                {"code", "extensions.added"},
                                {"params", {{"name", "Páge"}}}}));
  EXPECT_NE(controller_.extensions_manager()->registry().Find(signer.id()), nullptr);

  const json::Value refused{{"ok", false}, {"code", "extensions.invalidPackage"}};
  // The same bytes install below as plain.zip, so the capitals alone cause the refusal, though
  // Upper.CRX was accepted.
  EXPECT_EQ(Ask({{"cmd", "ext.installFile"}, {"path", Package("Upper.ZIP", zip)}}), refused);
  // Only the last extension counts: a validly signed package ending in .txt is refused.
  EXPECT_EQ(Ask({{"cmd", "ext.installFile"}, {"path", Package("a.crx.txt", signer.Crx3(zip))}}), refused);
  EXPECT_EQ(Ask({{"cmd", "ext.installFile"}, {"path", Package("plain.zip", zip)}})["code"], "extensions.added");
  // Upper.CRX and plain.zip hold the same manifest yet stay two entries; the refused files added
  // none.
  EXPECT_EQ(controller_.extensions_manager()->entries().size(), 2u);
}

TEST_F(ExtensionInstallsTest, StoreInputWithoutIdAndADialogWithoutItsPageAnswerAtOnce) {
  const json::Value store = Ask({{"cmd", "ext.install"}, {"input", "not an id"}});
  EXPECT_EQ(store["ok"], false);
  EXPECT_EQ(store["code"], "extensions.unrecognized");
  EXPECT_EQ(store["params"], (json::Value{{"name", ""}}));
  EXPECT_EQ(Ask({{"cmd", "ext.pick"}, {"folder", true}}), (json::Value{{"ok", false}, {"message", ""}}));
}

TEST_F(ExtensionInstallsTest, TheStoreWatchArmsOneCheckAtATimeOnlyForAStoreDetailPage) {
  std::vector<std::function<void()>> posted;
  std::vector<int64_t> delays;
  StoreWatch& watch = controller_.extension_installs().store_watch();
  // Nothing runs by itself from here on; a check happens only when the case calls the stored step.
  watch.SetPostForTesting([&](std::function<void()> step, int64_t delay_ms) {
    posted.push_back(std::move(step));
    delays.push_back(delay_ms);
  });
  const std::string id(32, 'c');
  const struct {
    std::string url;
    bool arms;
  } cases[] = {
      {"https://chromewebstore.google.com/detail/name/" + id, true},
      {"https://chrome.google.com/webstore/detail/name/" + id + "?hl=en", true},
      {"https://chromewebstore.google.com/search/" + id, false},
      {"http://chromewebstore.google.com/detail/name/" + id, false},
      {"https://example.test/", false},
  };
  core::Workspace& workspace = controller_.workspace();
  for (const auto& item : cases) {
    SCOPED_TRACE(item.url);
    posted.clear();
    delays.clear();
    workspace.SetActiveTab(workspace.AddTab(workspace.data.active_space_id, item.url, "", ""));
    watch.WatchStoreInstall();
    // The second call must post nothing while the first check is pending.
    watch.WatchStoreInstall();
    ASSERT_EQ(posted.size(), item.arms ? 1u : 0u);
    EXPECT_EQ(watch.check_pending(), item.arms);
    if (!item.arms) continue;
    EXPECT_EQ(delays[0], StoreWatch::kStoreCheckDelayMs);
    // Once the check has run, the next state push may arm another.
    posted[0]();
    EXPECT_FALSE(watch.check_pending());
    watch.WatchStoreInstall();
    EXPECT_EQ(posted.size(), 2u);
    // Runs the second check too, since the watch is shared by all rows and a pending check would
    // keep the next one from arming.
    posted[1]();
  }
}

}  // namespace
}  // namespace zelto
