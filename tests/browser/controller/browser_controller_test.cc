// The controller's saving, its close-time writes, the state push and the
// single UI events, on a controller that has not opened its window.
#include "browser/controller/browser_controller.h"
#include "browser/controller/appearance.h"
#include "browser/controller/update_checks.h"
#include "browser/controller/close_sequence.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/document_writer.h"
#include "browser/controller/session_store.h"
#include "browser/controller/window_chrome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "browser/extensions/ext_bridge.h"
#include "browser/controller/ui_bridge.h"
#include "browser/extensions/extensions_manager.h"
#include "browser/proxy/proxy_manager.h"
#include "browser/update/update_manager.h"
#include "core/files.h"
#include "core/store.h"
#include "engine/logging.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"

namespace zelto {
namespace {

using testing::SpinUntil;

// Records every write per file name, from whichever thread does it, and the
// most writers of one file seen at the same time.
class WriteRecorder {
 public:
  // The returned function keeps a pointer to this recorder, so the recorder must outlive whatever
  // writer it is installed in. Paths are reduced to their file name, so files of the same name in
  // different directories are counted together.
  DocumentWriter::FileWriter Writer(std::chrono::milliseconds hold = std::chrono::milliseconds(0)) {
    return [this, hold](const std::string& path, const std::string& text) {
      const std::string name = std::filesystem::path(path).filename().string();
      {
        std::lock_guard lock(mutex_);
        // The count is kept per name, so workspace.json and history.json written at the same
        // moment leave the maximum at 1. Only two writers of one name can raise it to 2.
        const int now = ++in_flight_[name];
        max_in_flight_ = std::max(max_in_flight_, now);
      }
      // Holding the write open widens the window in which a second writer
      // of the same file would be caught.
      if (hold.count() > 0) std::this_thread::sleep_for(hold);
      // The mutex is free during the sleep and the write itself. Held across them, it would make
      // the writers take turns and hide the very overlap being measured.
      const bool ok = core::WriteFileAtomic(path, text);
      std::lock_guard lock(mutex_);
      // The text and the thread are recorded under the same lock and only after the write has
      // ended. A test that sees a count of 1 can therefore read the matching text and thread as
      // well. A failed write is recorded too.
      --in_flight_[name];
      writes_[name].push_back(text);
      threads_[name].push_back(std::this_thread::get_id());
      return ok;
    };
  }
  size_t Count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return writes_[name].size();
  }
  std::string Last(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Calling back() on an empty vector is undefined, so a name without writes gives an empty
    // string.
    return writes_[name].empty() ? "" : writes_[name].back();
  }
  std::vector<std::thread::id> Threads(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Returns a copy, which the caller can read without the lock while other threads go on
    // writing. Its entries stand in the same order as the recorded texts.
    return threads_[name];
  }
  int max_in_flight() {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> in_flight_;
  std::map<std::string, std::vector<std::string>> writes_;
  std::map<std::string, std::vector<std::thread::id>> threads_;
  // Highest value over all names since the recorder was built; nothing resets it.
  int max_in_flight_ = 0;
};

class ControllerTest : public ::testing::Test {
 protected:
  // The controller already exists as a member when this runs. It is pointed at the temporary
  // directory and given the recording writer before a test body can cause a save.
  void SetUp() override {
    testing::EnsureEngineStarted();
    controller_.SetDataDirForTesting(dir_.path());
    controller_.session_store().document_writer().SetFileWriterForTesting(recorder_.Writer());
  }

  // Lets the posted tasks run for a while.
  static void SpinFor(int ms) { SpinUntil([] { return false; }, ms); }

  // Members are destroyed in reverse order: the controller goes first, while the recorder its
  // writer points to and the directory it writes into still exist.
  zelto::testing::TempDir dir_;
  WriteRecorder recorder_;
  BrowserController controller_;
};

TEST_F(ControllerTest, GetReturnsTheLiveControllerOnly) {
  EXPECT_EQ(BrowserController::Get(), &controller_);
}

TEST_F(ControllerTest, TenChangesWithinTheDelayGiveOneWriteAfterTheDelay) {
  // Taken before the first change, so the measured time includes the whole delay even when the
  // loop itself is slow.
  const auto first = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point written;
  for (int i = 0; i < 10; ++i) {
    controller_.workspace().AddTab(controller_.workspace().data.active_space_id, "https://example.com/" +
                                   std::to_string(i), "", "");
    controller_.ScheduleSave();
  }
  // Waits for a count of exactly 1. If each change caused its own write, the count could pass 1
  // and the check after the extra second would fail.
  ASSERT_TRUE(SpinUntil([&] { return recorder_.Count("workspace.json") == 1; }, 5000));
  written = std::chrono::steady_clock::now();
  EXPECT_GE(written - first, std::chrono::milliseconds(SessionStore::kSaveDelayMs));
  SpinFor(1000);
  EXPECT_EQ(recorder_.Count("workspace.json"), 1u);
  // The write holds every change, including the last one.
  auto saved = core::ParseWorkspace(recorder_.Last("workspace.json"));
  ASSERT_TRUE(saved);
  // The ten tabs are added before the event loop gets to run, so one write made after the delay
  // has to contain them all.
  EXPECT_EQ(saved->tabs.size(), controller_.workspace().data.tabs.size());
  // It went to the file thread, not the UI thread.
  EXPECT_NE(recorder_.Threads("workspace.json").front(), std::this_thread::get_id());
}

TEST_F(ControllerTest, CloseWritesBothFilesOnceOnTheUiThreadAndStopsScheduling) {
  // Gives the history some content, so that the text written at close can be told from an empty
  // history.
  controller_.history().AddVisit("https://example.com/", "Example", "", 1700000000);
  // No tab or UI browser is open, so the window may close at once.
  EXPECT_TRUE(controller_.OnWindowCloseRequested());
  EXPECT_TRUE(controller_.close_sequence().closing());
  // The counts are read without spinning in between, so both writes must have finished by the time
  // the close request returned. The assertions also guard the front() call below, which needs at
  // least one entry.
  ASSERT_EQ(recorder_.Count("workspace.json"), 1u);
  ASSERT_EQ(recorder_.Count("history.json"), 1u);
  EXPECT_EQ(recorder_.Threads("workspace.json").front(), std::this_thread::get_id());
  EXPECT_NE(recorder_.Last("history.json").find("https://example.com/"), std::string::npos);

  // A repeated request while already closing is again answered with true, and the counts below
  // show that it writes nothing more.
  EXPECT_TRUE(controller_.OnWindowCloseRequested());
  controller_.ScheduleSave();
  controller_.ScheduleHistorySave();
  // Waits 300 ms past the save delay, long enough for a save that had been scheduled despite the
  // close to show up in the counts.
  SpinFor(SessionStore::kSaveDelayMs + 300);
  EXPECT_EQ(recorder_.Count("workspace.json"), 1u);
  EXPECT_EQ(recorder_.Count("history.json"), 1u);
}

TEST_F(ControllerTest, BackgroundAndSynchronousWritesOfOneFileNeverOverlapAndEndWithTheNewest) {
  // Replaces the writer from SetUp with one that keeps each write open for 40 ms, so that the
  // saves below have a real chance to collide.
  controller_.session_store().document_writer().SetFileWriterForTesting(recorder_.Writer(std::chrono::milliseconds(40)));
  const std::string space = controller_.workspace().data.active_space_id;
  for (int i = 0; i < 4; ++i) {
    controller_.workspace().AddTab(space, "https://example.com/" + std::to_string(i), "", "");
    controller_.session_store().SaveNow(SessionStore::SaveMode::kBackground);
  }
  // Let the file thread get into the first write before the close comes.
  ASSERT_TRUE(SpinUntil([&] { return recorder_.Count("workspace.json") >= 1; }, 5000));
  controller_.workspace().AddTab(space, "https://example.com/at-close", "", "");
  // Serialized before the save, so the recorder and the file can be compared with the exact text
  // of this state, which includes the at-close tab.
  const std::string at_close = core::SerializeWorkspace(controller_.workspace().data);
  controller_.session_store().SaveNow(SessionStore::SaveMode::kSynchronous);
  // Up to three older background writes could remain, about 120 ms of holding time. The wait lets
  // them land, so an older text written after the newest would be caught both in the recorder and
  // on disk.
  SpinFor(400);
  EXPECT_EQ(recorder_.max_in_flight(), 1);
  EXPECT_EQ(recorder_.Last("workspace.json"), at_close);
  EXPECT_EQ(core::ReadFile((std::filesystem::path(dir_.path()) / "workspace.json").string()), at_close);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_.path()) / "workspace.json.tmp"));
}

TEST_F(ControllerTest, FailedBackgroundSaveLogsTheQuotedPath) {
  // Static, so that the lambdas below can use it without capturing anything.
  static std::string logged;
  engine::SetLogSinkForTesting([](engine::LogSeverity, const std::string& line) { logged += line + "\n"; });
  // The directory name contains a double quote, which has to be escaped in the log line. The
  // directory is not created, since the writer set below fails without touching the disk.
  const std::filesystem::path odd = std::filesystem::path(dir_.path()) / "a\"b";
  controller_.SetDataDirForTesting(odd);
  controller_.session_store().document_writer().SetFileWriterForTesting([](const std::string&, const std::string&) { return false; });
  controller_.session_store().SaveNow(SessionStore::SaveMode::kBackground);
  const bool seen = SpinUntil([] { return logged.find("failed to save ") != std::string::npos; }, 5000);
  // The sink is removed before the assertion, because a failing ASSERT leaves the test at once and
  // the sink would stay installed for later tests.
  engine::SetLogSinkForTesting(nullptr);
  ASSERT_TRUE(seen);
  // The quote in the directory name appears in the log as a backslash and a quote, and the whole
  // path stands between plain quotes: a"b becomes a\"b.
  EXPECT_NE(logged.find("failed to save \"" + std::string(dir_.path()) + "/a\\\"b/workspace.json\""),
            std::string::npos)
      << logged;
}

TEST_F(ControllerTest, CorruptFilesAreKeptWithTheirExactTextAndDefaultsReplaceThem) {
  // Both texts are JSON cut off in the middle, so parsing fails although the files can be read.
  const std::string corrupt_workspace = "{\"version\": 5, \"spaces\": [";
  const std::string corrupt_history = "[1, 2";
  zelto::testing::WriteFileForTest(dir_.Child("workspace.json"), corrupt_workspace);
  zelto::testing::WriteFileForTest(dir_.Child("history.json"), corrupt_history);
  controller_.session_store().LoadWorkspace();
  controller_.session_store().LoadHistory();
  EXPECT_EQ(core::ReadFile(dir_.Child("workspace.corrupt.json")), corrupt_workspace);
  EXPECT_EQ(core::ReadFile(dir_.Child("history.corrupt.json")), corrupt_history);
  // The default workspace has one space and no tabs. The history is compared in serialized form
  // with a newly built one.
  EXPECT_EQ(controller_.workspace().data.spaces.size(), 1u);
  EXPECT_TRUE(controller_.workspace().data.tabs.empty());
  EXPECT_EQ(controller_.history().Serialize(), core::History().Serialize());
}

TEST_F(ControllerTest, UnreadableWorkspaceIsMovedAsideBeforeADefaultIsWritten) {
  // A directory in the file's place reads as nothing but is not missing.
  std::filesystem::create_directories(dir_.Child("workspace.json"));
  // The inner file shows that the directory is moved as a whole: it must turn up under the new
  // name with its content intact.
  zelto::testing::WriteFileForTest(dir_.Child("workspace.json") + "/inner", "kept");
  controller_.session_store().LoadWorkspace();
  EXPECT_EQ(core::ReadFile(dir_.Child("workspace.corrupt.json") + "/inner"), "kept");
  // This save can only succeed if the path has been freed, since a file cannot take the place of a
  // directory that is still there.
  controller_.session_store().SaveNow(SessionStore::SaveMode::kSynchronous);
  EXPECT_TRUE(core::ParseWorkspace(core::ReadFile(dir_.Child("workspace.json")).value_or("")));
}

TEST_F(ControllerTest, ValidWorkspaceAndHistoryAreTakenOver) {
  // Built apart from the controller, so the tab found after loading can only have come from the
  // file.
  core::Workspace saved;
  saved.AddTab(saved.data.active_space_id, "https://kept.example/", "", "");
  zelto::testing::WriteFileForTest(dir_.Child("workspace.json"), core::SerializeWorkspace(saved.data));
  core::History history;
  history.AddVisit("https://kept.example/", "Kept", saved.data.active_space_id, 1700000000);
  zelto::testing::WriteFileForTest(dir_.Child("history.json"), history.Serialize());
  controller_.session_store().LoadWorkspace();
  controller_.session_store().LoadHistory();
  // An assertion rather than an expectation, because the next line reads the first tab and needs
  // it to exist.
  ASSERT_EQ(controller_.workspace().data.tabs.size(), 1u);
  EXPECT_EQ(controller_.workspace().data.tabs[0].url, "https://kept.example/");
  EXPECT_EQ(controller_.history().Serialize(), history.Serialize());
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("workspace.corrupt.json")));
}

TEST_F(ControllerTest, UpdateTimerTicksThirtySecondsAfterStartThenHourlyAndHonoursTheSetting) {
  std::vector<std::pair<std::function<void()>, int64_t>> posted;
  // Steps are collected with their delays instead of being put on a timer. The test runs them by
  // hand, so an hour passes without waiting.
  controller_.updates().SetUpdateTimerPostForTesting(
      [&](std::function<void()> step, int64_t delay_ms) { posted.emplace_back(std::move(step), delay_ms); });
  auto owned = std::make_unique<UpdateManager>(dir_.path(), [] {});
  // The raw pointer is taken before ownership moves to the controller; it stays usable because the
  // controller keeps the manager alive.
  UpdateManager* manager = owned.get();
  controller_.SetManagersForTesting(nullptr, nullptr, std::move(owned));
  const auto run = [&](size_t index, int64_t expected_delay) {
    // The step to run must be the newest one posted. This also proves that the step before it
    // posted exactly one successor, so the chain neither stops nor doubles.
    ASSERT_EQ(posted.size(), index + 1);
    EXPECT_EQ(posted[index].second, expected_delay);
    // Copied out first, because running the step appends to the vector. That may move its storage
    // and destroy the function while it is still executing.
    std::function<void()> step = posted[index].first;
    step();
  };
  // The delays alternate between 30,000 and 3,570,000 ms, which add up to 3,600,000 ms or one
  // hour. Steps 0, 1 and 2 therefore come 30 s, 3,600 s and 3,630 s after the start; steps 0 and 2
  // are the ticks, exactly an hour apart.
  controller_.updates().ScheduleUpdateChecks();
  // Automatic checks off: the tick comes and re-arms, but checks nothing.
  controller_.workspace().data.settings.auto_update_check = false;
  run(0, 30000);
  EXPECT_EQ(manager->state(), UpdateManager::State::kIdle);
  run(1, 3570000);
  // Turned on again, the next tick (an hour after the first) checks, since
  // the browser never checked before.
  controller_.workspace().data.settings.auto_update_check = true;
  run(2, 30000);
  EXPECT_EQ(manager->state(), UpdateManager::State::kChecking);
  // Three steps have run and each posted one more after the initial one, which makes four. The
  // last is the long wait again, so checking does not stop the cycle.
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[3].second, 3570000);
}

TEST_F(ControllerTest, DeclinedLeavePromptEndsTheCloseSoTheNextCloseStartsOver) {
  EXPECT_TRUE(controller_.OnWindowCloseRequested());
  ASSERT_EQ(recorder_.Count("workspace.json"), 1u);
  // The decline must clear the closing state. Otherwise the save scheduled below would be dropped,
  // as the close test above shows, and the wait for a second write would run out.
  controller_.OnTabCloseDeclined(nullptr);
  EXPECT_FALSE(controller_.close_sequence().closing());
  controller_.ScheduleSave();
  ASSERT_TRUE(SpinUntil([&] { return recorder_.Count("workspace.json") == 2; }, 5000));
  EXPECT_TRUE(controller_.OnWindowCloseRequested());
  // The workspace was written by the first close, the scheduled save and the second close. The
  // history was written by the two closes only, since ScheduleSave does not cover it.
  EXPECT_EQ(recorder_.Count("workspace.json"), 3u);
  EXPECT_EQ(recorder_.Count("history.json"), 2u);
}

TEST_F(ControllerTest, ExtensionCallsAreAnsweredWhileTheControllerLivesAndRefusedAfter) {
  json::Value answer;
  // The answer arrives before Dispatch returns, so it can be checked without spinning. Only the
  // shutdown refusal is ruled out here, not every other error.
  ext_bridge::Dispatch("", "abc", "tabs.query", json::Value::array(), [&](const json::Value& v) { answer = v; });
  EXPECT_NE(json::Str(answer, "error"), "Tarvok is shutting down");
  // Creating and destroying a second controller leaves Get() null even though the fixture's
  // controller still exists. The earlier one is not put back, so this state can be tested without
  // destroying the fixture.
  auto other = std::make_unique<BrowserController>();
  other.reset();
  EXPECT_EQ(BrowserController::Get(), nullptr);
  ext_bridge::Dispatch("", "abc", "tabs.query", json::Value::array(), [&](const json::Value& v) { answer = v; });
  EXPECT_EQ(json::Str(answer, "error"), "Tarvok is shutting down");
}

// UI pages without a window: every loaded page counts as shown.
class ControllerPushTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    controller_.SetUiBridgeForTesting(std::make_unique<UiBridge>(&controller_));
    // Scripts are captured here in the order they are sent, instead of being run in the web views.
    controller_.SetScriptSinkForTesting(
        [this](UiSurface surface, const std::string& script) { scripts_[surface].push_back(script); });
    // The tests pair index 0 with the sidebar, 1 with the toolbar and 2 with the sheet. The
    // trailing null ends the property list of g_object_new.
    for (size_t i = 0; i < kUiSurfaceCount; ++i) {
      views_[i] = engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(
          WEBKIT_TYPE_WEB_VIEW, "web-context", engine::GetWebContext(engine::WebContextKind::kUi), nullptr)));
    }
  }
  // Scripts that hand the page a document, whole or as a patch.
  size_t States(UiSurface surface) {
    size_t count = 0;
    for (const auto& script : scripts_[surface]) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The result adds 1 or 0, and event scripts are not counted.
      count += script.rfind("window.zelto&&zelto._state(", 0) == 0 || script.rfind("window.zelto&&zelto._patch(", 0) == 0;
    }
    return count;
  }
  // The document a page holds after every script it was sent.
  std::string DocumentOf(UiSurface surface) {
    // The scripts are replayed from the first one in order, since a patch only makes sense on top
    // of the document sent before it.
    testing::PushedPage page;
    for (const auto& script : scripts_[surface]) page.Run(script);
    return page.Document();
  }

  std::array<engine::GObjectPtr<WebKitWebView>, kUiSurfaceCount> views_;
  std::map<UiSurface, std::vector<std::string>> scripts_;
};

TEST_F(ControllerPushTest, LoadEndPushesToEveryLoadedPageAndPushesCoalesce) {
  controller_.OnUiBrowserCreated(UiSurface::kSidebar, views_[0].get());
  controller_.OnUiBrowserCreated(UiSurface::kToolbar, views_[1].get());
  controller_.OnUiLoadEnd(UiSurface::kSidebar, views_[0].get());
  EXPECT_EQ(States(UiSurface::kSidebar), 1u);
  EXPECT_EQ(States(UiSurface::kToolbar), 0u);  // created but not loaded
  controller_.OnUiLoadEnd(UiSurface::kToolbar, views_[1].get());
  EXPECT_EQ(States(UiSurface::kToolbar), 1u);
  // The sidebar already has that document.
  EXPECT_EQ(States(UiSurface::kSidebar), 1u);

  core::Workspace& workspace = controller_.workspace();
  const std::string tab = workspace.AddTab(workspace.data.active_space_id, "https://example.com/", "", "");
  // The loop does not let the event loop run, so the five pushes fall together. The sidebar goes
  // from 1 script to 2, and that one carries the last title, "Title 4".
  for (int i = 0; i < 5; ++i) {
    workspace.UpdateTab(tab, std::nullopt, "Title " + std::to_string(i), std::nullopt);
    controller_.PushState();
  }
  ASSERT_TRUE(SpinUntil([&] { return States(UiSurface::kSidebar) == 2u; }, 2000));
  // Leaves time for a surplus push to arrive after the expected one.
  SpinFor(100);
  EXPECT_EQ(States(UiSurface::kSidebar), 2u);
  EXPECT_EQ(scripts_[UiSurface::kSidebar].back().rfind("window.zelto&&zelto._patch(", 0), 0u);
  // Compared as parsed values, so that a replayed patch has to give the same content but not the
  // same text layout.
  const json::Value expected = json::Parse(controller_.ui_bridge()->BuildState());
  for (UiSurface surface : {UiSurface::kSidebar, UiSurface::kToolbar}) {
    const std::string document = DocumentOf(surface);
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(json::Parse(document), expected);
  }

  // A page that loads again starts from the whole document.
  controller_.OnUiLoadEnd(UiSurface::kSidebar, views_[0].get());
  EXPECT_EQ(scripts_[UiSurface::kSidebar].back().rfind("window.zelto&&zelto._state(", 0), 0u);
}

TEST_F(ControllerPushTest, NothingIsPushedWhileClosing) {
  controller_.OnUiBrowserCreated(UiSurface::kSidebar, views_[0].get());
  controller_.OnUiLoadEnd(UiSurface::kSidebar, views_[0].get());
  // Leaves a push waiting when the close begins. The count must stay at the single script sent
  // when the page loaded.
  controller_.PushState();
  // The window may close at once: the sidebar's browser is tracked, so it
  // is torn down first.
  controller_.OnWindowCloseRequested();
  SpinFor(100);
  EXPECT_EQ(States(UiSurface::kSidebar), 1u);
}

TEST_F(ControllerPushTest, EventsAreSerialisedAndDroppedWithoutABrowser) {
  // Without a browser for the surface the event is lost, with no error.
  controller_.SendUiEvent(UiSurface::kToolbar, "windowState", json::Value{{"maximized", true}});
  EXPECT_TRUE(scripts_[UiSurface::kToolbar].empty());
  controller_.OnUiBrowserCreated(UiSurface::kToolbar, views_[1].get());
  struct Case {
    std::string name;
    json::Value payload;
    std::string script;
  };
  // A null payload becomes an empty object, and quotes in names and payload strings are escaped so
  // they cannot end the string early. For instance, the name a"b is sent as "a\"b". The closing
  // script tag passes through unchanged.
  const Case cases[] = {
      {"closed", nullptr, "window.zelto&&zelto._event(\"closed\",{});"},
      {"a\"b", json::Value::object(), "window.zelto&&zelto._event(\"a\\\"b\",{});"},
      {"x", json::Value{{"t", "</script>\");alert(1)//"}},
       "window.zelto&&zelto._event(\"x\",{\"t\":\"</script>\\\");alert(1)//\"});"},
      {"windowState", json::Value{{"maximized", false}}, "window.zelto&&zelto._event(\"windowState\",{\"maximized\":false});"},
  };
  // The page has a browser but has not reported its load end. Events go out all the same, unlike
  // the state, which waits for the load.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.SendUiEvent(UiSurface::kToolbar, c.name, c.payload);
    EXPECT_EQ(scripts_[UiSurface::kToolbar].back(), c.script);
  }
}

// A sheet needs the window as well as its loaded page: without a window,
// asking for one before and after the page's load sends the page nothing.
TEST_F(ControllerPushTest, SheetsWaitForTheWindowAndTheirPage) {
  controller_.OnUiBrowserCreated(UiSurface::kSheet, views_[2].get());
  controller_.sheets().ShowSheet("settings", nullptr);
  controller_.sheets().ShowSheet("welcome", nullptr);
  EXPECT_TRUE(scripts_[UiSurface::kSheet].empty());
  controller_.OnUiLoadEnd(UiSurface::kSheet, views_[2].get());
  // Looks for the open event rather than for an empty list, because the end of a load also pushes
  // the state document to the page.
  for (const auto& script : scripts_[UiSurface::kSheet]) EXPECT_EQ(script.find("_event(\"open\""), std::string::npos);
  EXPECT_EQ(controller_.sheets().sheet_mode(), "");
  // Closing what never opened tells the page nothing either.
  controller_.sheets().HideSheet(true);
  for (const auto& script : scripts_[UiSurface::kSheet]) EXPECT_EQ(script.find("_event(\"closed\""), std::string::npos);
}

TEST_F(ControllerPushTest, UiPageServicesFollowTheirRules) {
  EXPECT_EQ(controller_.GetUiPreferredSize(UiSurface::kToolbar).height, 44);
  EXPECT_EQ(controller_.GetUiPreferredSize(UiSurface::kSheet).width, 0);
  EXPECT_EQ(controller_.GetUiPreferredSize(UiSurface::kSidebar).width, 1);  // nothing laid out yet
  // Neither address may open a tab: one has a mail scheme, the other points to one of the
  // browser's own UI pages.
  const size_t tabs = controller_.workspace().data.tabs.size();
  controller_.OpenUrlFromUi("mailto:someone@example.com");
  controller_.OpenUrlFromUi("tarvok://ui/sheet.html");
  EXPECT_EQ(controller_.workspace().data.tabs.size(), tabs);
  controller_.OnUiBrowserCreated(UiSurface::kToolbar, views_[1].get());
  controller_.OnUiFocused(UiSurface::kSidebar);
  ASSERT_FALSE(scripts_[UiSurface::kToolbar].empty());
  EXPECT_EQ(scripts_[UiSurface::kToolbar].back(), "window.zelto&&zelto._event(\"omniboxBlur\",{});");
  // Cleared so that the blur event just checked is not taken for a reaction to the next focus
  // change.
  scripts_.clear();
  controller_.OnUiFocused(UiSurface::kToolbar);  // the toolbar keeps its suggestions
  EXPECT_TRUE(scripts_[UiSurface::kToolbar].empty());
}

// The toolbar hears of the window's maximized state when a resize changes
// it, once, and the chrome keeps what it was told.
TEST_F(ControllerPushTest, ResizesTellTheToolbarOnlyOfAChangedMaximizedState) {
  controller_.OnUiBrowserCreated(UiSurface::kToolbar, views_[1].get());
  // Counts only the exact script that reports false; a report of true would not be included.
  const auto window_states = [this] {
    size_t count = 0;
    for (const auto& script : scripts_[UiSurface::kToolbar]) {
      count += script == "window.zelto&&zelto._event(\"windowState\",{\"maximized\":false});";
    }
    return count;
  };
  controller_.OnWindowResized();  // no window: not maximized, as before
  EXPECT_EQ(window_states(), 0u);
  // Makes the chrome remember a maximized window. The first resize then finds no window, so the
  // state changes from true to false and is sent; the second finds false already stored and sends
  // nothing.
  controller_.SetStatusForTesting("", true);
  controller_.OnWindowResized();
  controller_.OnWindowResized();
  EXPECT_EQ(window_states(), 1u);
  EXPECT_FALSE(controller_.chrome().maximized());
}

TEST_F(ControllerPushTest, PageBackgroundsFollowTheAppearance) {
  controller_.workspace().data.settings.appearance = "dark";
  // A web page is darkened inside itself, never by the view behind it.
  EXPECT_EQ(controller_.appearance().PageBackground("https://example.com/"), 0xFFFFFFFFu);
  // A local file has its own dark background, different from that of the new tab page.
  EXPECT_EQ(controller_.appearance().PageBackground("file:///tmp/a.txt"), 0xFF1E1E20u);
  EXPECT_EQ(controller_.appearance().PageBackground(""), 0xFF1D1D1Fu);
  // The path after the host does not matter: the new tab page gets the same color with "/x/"
  // behind it.
  EXPECT_EQ(controller_.appearance().PageBackground("tarvok://newtab/x/"), 0xFF1D1D1Fu);
  // The setting is changed in place and no update call follows, so the color must be worked out
  // from the current settings at each call. The web page keeps its color in both appearances,
  // while the new tab page changes.
  controller_.workspace().data.settings.appearance = "light";
  EXPECT_EQ(controller_.appearance().PageBackground("https://example.com/"), 0xFFFFFFFFu);
  EXPECT_EQ(controller_.appearance().PageBackground("tarvok://newtab/"), 0xFFF2F2EFu);
}

}  // namespace
}  // namespace zelto
