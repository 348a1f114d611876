// Downloads in the real window: links on a loopback site are clicked with
// the pointer (xdotool), the files land in a temporary downloads folder
// under free names, the list and the toolbar show their progress, and a
// cancelled transfer leaves nothing behind. The cases share one browser;
// each starts with an empty downloads folder and list.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/controller/browser_controller.h"
#include "browser/controller/folder_operations.h"
#include "browser/controller/sheet_presenter.h"
#include "browser/controller/download_list.h"
#include "browser/profiles/space_profiles.h"
#include "core/files.h"
#include "support/engine_test_support.h"
#include "support/test_site.h"
#include "support/test_support.h"
#include "support/live_window.h"
#include "support/window_input.h"

namespace zelto {
namespace {

using testing::RunScript;
using testing::SpinUntil;

// Answers every request with the first bytes of a file that never ends, so
// the download stays running until it is cancelled.
class StalledSite {
 public:
  StalledSite() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &StalledSite::Handle, this, nullptr);
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return;
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~StalledSite() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }

 private:
  static void Handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
    soup_message_headers_append(headers, "Content-Disposition", "attachment; filename=\"movie.bin\"");
    soup_server_message_set_status(message, 200, nullptr);
    static const std::string kChunk(256 * 1024, 'm');
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC, kChunk.data(),
                             kChunk.size());
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
};

class DownloadsLive : public testing::LiveSuite {
 protected:
  static void SetUpTestSuite() {
    if (!OpenSuite()) return;
    stalled_ = new StalledSite();
    big_ = std::string(20 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>(i * 131 % 251);
    site_->Serve("/files/report.bin", "application/octet-stream", big_);
    site_->Serve("/files/" + std::string(300, 'n') + ".txt", "application/octet-stream", "a long name");
    site_->Serve("/page", "text/html",
                 "<!doctype html><title>files</title><style>a{display:block;font:20px sans-serif;margin:24px}</style>"
                 "<a id=big href=/files/report.bin>report</a>"
                 "<a id=slow href=" + stalled_->Url("/movie") + ">movie</a>"
                 "<a id=popup target=_blank href=/files/report.bin>report in a new tab</a>"
                 "<a id=long href=/files/" + std::string(300, 'n') + ".txt>long name</a>");
    setenv("XDG_DOWNLOAD_DIR", dir_->Child("Downloads").c_str(), 1);
    StartBrowser();
  }
  static void TearDownTestSuite() {
    testing::StopLiveBrowser(controller_);
    delete stalled_;
    stalled_ = nullptr;
    LiveSuite::TearDownTestSuite();
  }

  // Every case starts with an empty downloads folder and list, so the names
  // it expects and the entry it waits for are its own.
  void SetUp() override {
    LiveSuite::SetUp();
    if (IsSkipped()) return;
    c().sheets().HideSheet(false);
    for (const DownloadEntry& entry : c().downloads().entries()) {
      if (entry.state == "in_progress") c().downloads().CancelDownload(entry.id);
    }
    ASSERT_TRUE(SpinUntil([] {
      return std::none_of(c().downloads().entries().begin(), c().downloads().entries().end(),
                          [](const DownloadEntry& entry) { return entry.state == "in_progress"; });
    }));
    c().downloads().ClearDownloads();
    ASSERT_TRUE(c().downloads().entries().empty());
    std::error_code error;
    std::filesystem::remove_all(Downloads(), error);
    ASSERT_TRUE(SpinUntil([] { return !c().window()->IsSheetVisible(); }));
  }

  static std::string Downloads() { return dir_->Child("Downloads"); }
  static std::vector<std::string> DownloadFiles() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Downloads(), error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static WebKitWebView* OpenPage(const std::string& folder_id = "") {
    return testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/page"), "#big", folder_id);
  }
  static bool ClickIn(WebKitWebView* view, const std::string& selector) { return testing::ClickElement(view, selector); }
  static const DownloadEntry* Newest() { return c().downloads().entries().empty() ? nullptr : &c().downloads().entries().front(); }

  inline static StalledSite* stalled_ = nullptr;
  inline static std::string big_;
};

// A click on a link to a 20 MB file saves it whole in the downloads folder
// under its own name; the toolbar's button opens the list, which shows it
// finished; the same link again gives "report (1).bin", never overwriting.
TEST_F(DownloadsLive, ClickedLinkSavesUnderAFreeName) {
  WebKitWebView* view = OpenPage();
  ASSERT_NE(view, nullptr);
  const std::string tab = c().workspace().active_tab_id();
  ASSERT_TRUE(ClickIn(view, "#big"));
  ASSERT_TRUE(SpinUntil([] { return Newest() && Newest()->state == "complete"; }, 30000))
      << (Newest() ? Newest()->state : "no download");
  EXPECT_EQ(Newest()->name, "report.bin");
  EXPECT_EQ(Newest()->path, Downloads() + "/report.bin");
  EXPECT_EQ(Newest()->received, static_cast<int64_t>(big_.size()));
  EXPECT_EQ(Newest()->total, static_cast<int64_t>(big_.size()));
  EXPECT_GT(Newest()->finished, 0);
  EXPECT_EQ(core::ReadFile(Downloads() + "/report.bin").value_or("") == big_, true);
  // The page that had the link stays where it was.
  EXPECT_EQ(c().workspace().active_tab_id(), tab);

  ASSERT_TRUE(ClickIn(c().ui_browser(UiSurface::kToolbar), "#downloads"));
  ASSERT_TRUE(SheetShows("library"));
  EXPECT_TRUE(SpinUntil([] {
    return Ui(UiSurface::kSheet, "const r=document.querySelector('.download-row.complete .download-name');"
                                 "return r?r.textContent:'';") == "\"report.bin\"";
  }));
  ClickIn(c().ui_browser(UiSurface::kSheet), ".panel-library .button.primary");
  ASSERT_TRUE(SpinUntil([] { return !c().window()->IsSheetVisible(); }));

  ASSERT_TRUE(ClickIn(view, "#big"));
  ASSERT_TRUE(SpinUntil([] { return c().downloads().entries().size() == 2 && Newest()->state == "complete"; }, 30000));
  EXPECT_EQ(Newest()->name, "report (1).bin");
  EXPECT_EQ(DownloadFiles(), (std::vector<std::string>{"report (1).bin", "report.bin"}));
  EXPECT_EQ(core::ReadFile(Downloads() + "/report (1).bin").value_or("") == big_, true);
}

// A transfer that stalls shows as running in the list and on the toolbar's
// ring; its cancel button stops it and removes the partial file.
TEST_F(DownloadsLive, CancelStopsTheTransferAndRemovesThePartialFile) {
  WebKitWebView* view = OpenPage();
  ASSERT_NE(view, nullptr);
  const std::vector<std::string> before = DownloadFiles();
  ASSERT_TRUE(ClickIn(view, "#slow"));
  ASSERT_TRUE(SpinUntil([] { return Newest() && Newest()->name == "movie.bin" && Newest()->received > 0; }, 20000));
  EXPECT_EQ(Newest()->state, "in_progress");
  EXPECT_EQ(Newest()->percent, -1);
  const uint32_t id = Newest()->id;
  // Something of it is on disk while it runs.
  EXPECT_TRUE(SpinUntil([&] { return DownloadFiles().size() > before.size(); }, 10000));
  EXPECT_TRUE(SpinUntil([] { return Ui(UiSurface::kToolbar, "return !!document.querySelector('#downloads .ring');") == "true"; }));

  ASSERT_TRUE(ClickIn(c().ui_browser(UiSurface::kToolbar), "#downloads"));
  ASSERT_TRUE(SheetShows("library"));
  ASSERT_TRUE(ClickIn(c().ui_browser(UiSurface::kSheet), ".download-row.in_progress .download-cancel"));
  ASSERT_TRUE(SpinUntil([&] { return c().downloads().FindDownload(id) && c().downloads().FindDownload(id)->state == "canceled"; }));
  EXPECT_TRUE(SpinUntil([&] { return DownloadFiles() == before; }, 10000));
  SpinUntil([] { return false; }, 500);
  EXPECT_EQ(DownloadFiles(), before);
  EXPECT_TRUE(SpinUntil([] {
    return Ui(UiSurface::kSheet, "return document.querySelectorAll('.download-row.canceled').length;") == "1";
  }));
  EXPECT_EQ(Screenshot("sheet-library-downloads"), "");
  // Clearing keeps nothing finished.
  ASSERT_TRUE(ClickIn(c().ui_browser(UiSurface::kSheet), ".download-clear"));
  EXPECT_TRUE(SpinUntil([] { return c().downloads().entries().empty(); }));
  c().sheets().HideSheet(false);
  SpinUntil([] { return !c().window()->IsSheetVisible(); });
}

// A link that opens a new tab only to download leaves no empty tab behind:
// the tab goes, its opener stays active, and the file is saved.
TEST_F(DownloadsLive, BlankTabOfADownloadGoesAway) {
  WebKitWebView* view = OpenPage();
  ASSERT_NE(view, nullptr);
  const std::string tab = c().workspace().active_tab_id();
  const size_t tabs = c().workspace().data.tabs.size();
  const size_t runtimes = c().runtimes().size();
  ASSERT_TRUE(ClickIn(view, "#popup"));
  // The view the link opened, watched until it is let go.
  gpointer popup = nullptr;
  ASSERT_TRUE(SpinUntil([&] {
    for (const auto& [id, runtime] : c().runtimes()) {
      if (!runtime.opener_tab_id.empty() && runtime.browser) popup = runtime.browser.get();
    }
    return popup != nullptr;
  }));
  g_object_add_weak_pointer(G_OBJECT(popup), &popup);
  ASSERT_TRUE(SpinUntil([] { return Newest() && Newest()->state == "complete"; }, 30000));
  EXPECT_EQ(Newest()->name, "report.bin");
  EXPECT_EQ(core::ReadFile(Newest()->path).value_or("") == big_, true);
  EXPECT_TRUE(SpinUntil([&] { return c().workspace().data.tabs.size() == tabs; }));
  EXPECT_EQ(c().workspace().active_tab_id(), tab);
  EXPECT_TRUE(c().downloads().download_tabs().empty());
  // The view kept for the download goes with it.
  EXPECT_TRUE(SpinUntil([&] { return c().runtimes().size() == runtimes; })) << c().runtimes().size();
  EXPECT_TRUE(SpinUntil([&] { return popup == nullptr; }));
  if (popup) g_object_remove_weak_pointer(G_OBJECT(popup), &popup);
}

// A file whose suggested name is longer than the file system allows is
// saved under a shorter name that keeps its extension.
TEST_F(DownloadsLive, OverlongNameIsShortenedAndTheFileArrives) {
  WebKitWebView* view = OpenPage();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ClickIn(view, "#long"));
  ASSERT_TRUE(SpinUntil([] { return Newest() && Newest()->name.starts_with("nnnn") && Newest()->state != "in_progress"; },
                        30000));
  EXPECT_EQ(Newest()->state, "complete");
  const std::string name = Newest()->name;
  EXPECT_TRUE(name.ends_with(".txt")) << name;
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(core::ReadFile(Downloads() + "/" + name), "a long name");
  std::filesystem::remove(Downloads() + "/" + name);
}

// A download from a tab of an account folder goes out with that account's
// cookie, not the space's.
TEST_F(DownloadsLive, AccountDownloadCarriesTheAccountCookie) {
  const std::string space = c().workspace().data.active_space_id;
  const std::string folder = c().folders().CreateFolder(space, "Work", {}, true, "", "", "", "");
  ASSERT_FALSE(folder.empty());
  // The account's cookie comes from a page of its own, loaded to the end
  // (the engine stores it as it reads the answer), before the page with the
  // download opens in another tab of the account.
  ASSERT_NE(testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/set?c=who%3Dwork%3B%20Path%3D%2F"), "body", folder),
            nullptr);
  ASSERT_EQ(site_->Count("/set?c=who"), 1);
  WebKitWebView* view = testing::OpenLivePage(c(), site_->Url("127.0.0.1", "/page"), "#big", folder);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(site_->Find("/page")->cookie, "who=work");
  const int fetched = site_->Count("/files/report.bin");
  ASSERT_TRUE(ClickIn(view, "#big"));
  ASSERT_TRUE(SpinUntil([&] { return site_->Count("/files/report.bin") == fetched + 1; }, 20000));
  EXPECT_EQ(site_->Find("/files/report.bin")->cookie, "who=work");
  ASSERT_TRUE(SpinUntil([] { return Newest() && Newest()->state == "complete"; }, 30000));
}

// An account whose every tab sleeps gives up its network session, and
// waking a tab makes a new one, often where the old one was in memory. Every
// cycle's download must still arrive and be listed.
TEST_F(DownloadsLive, AccountDownloadsArriveAfterItsSessionWasMadeAgain) {
  const std::string space = c().workspace().data.active_space_id;
  const std::string folder = c().folders().CreateFolder(space, "Sleepy", {}, true, "", "", "", "");
  ASSERT_FALSE(folder.empty());
  ASSERT_NE(OpenPage(), nullptr);
  const std::string home = c().workspace().active_tab_id();
  ASSERT_NE(OpenPage(folder), nullptr);
  const std::string sleeper = c().workspace().active_tab_id();
  const std::vector<std::string> files = DownloadFiles();
  for (int cycle = 0; cycle < 12; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(SpinUntil([&] {
      const TabRuntime* runtime = c().runtime(sleeper);
      view = runtime ? runtime->browser.get() : nullptr;
      return view && RunScript(view, "return document.readyState==='complete'&&!!document.querySelector('#big');") ==
                         "true";
    }, 20000));
    const size_t before = c().downloads().entries().size();
    const int fetched = site_->Count("/files/report.bin");
    ASSERT_TRUE(ClickIn(view, "#big"));
    ASSERT_TRUE(SpinUntil([&] { return site_->Count("/files/report.bin") == fetched + 1; }, 20000));
    ASSERT_TRUE(SpinUntil([&] { return c().downloads().entries().size() == before + 1 && Newest()->state == "complete"; }, 30000))
        << "the server sent the file, but the browser saved nothing";
    EXPECT_EQ(core::ReadFile(Newest()->path).value_or("") == big_, true);

    // Every tab of the account asleep: its session goes.
    c().ActivateTab(home, true);
    for (const core::Tab& tab : c().workspace().data.tabs) {
      if (tab.folder_id == folder) c().tabs().SleepTab(tab.id);
    }
    ASSERT_TRUE(SpinUntil([&] { return !c().space_profiles()->ExistingContextFor(folder); }, 20000));
    c().ActivateTab(sleeper, true);
  }
  // The other cases name their files after those already there.
  for (const std::string& name : DownloadFiles()) {
    if (std::find(files.begin(), files.end(), name) == files.end()) std::filesystem::remove(Downloads() + "/" + name);
  }
  c().downloads().ClearDownloads();
}

}  // namespace
}  // namespace zelto
