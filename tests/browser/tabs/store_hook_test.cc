// Install requests from extension-store pages: the page's own install
// button and the store's install API reach the delegate from store pages
// only, at most once per 600 ms.
#include "browser/tabs/store_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/tabs/content_client.h"
#include "support/engine_test_support.h"

namespace zelto {
namespace {

using testing::SpinUntil;
using testing::TestView;

// The other overrides do nothing or give a fixed answer, so `requests` holds just the install
// requests, in the order they arrived.
class RecordingDelegate : public ContentDelegate {
 public:
  void OnContentBrowserCreated(WebKitWebView*, WebKitWebView*) override {}
  bool OnContentDoClose(WebKitWebView*) override { return true; }
  void OnContentBeforeClose(WebKitWebView*) override {}
  void OnAddressChange(WebKitWebView*, const std::string&) override {}
  void OnTitleChange(WebKitWebView*, const std::string&) override {}
  void OnFaviconChange(WebKitWebView*, const std::string&) override {}
  void OnStatusMessage(WebKitWebView*, const std::string&) override {}
  void OnLoadingStateChange(WebKitWebView*, bool, bool, bool) override {}
  void OnFullscreenChange(WebKitWebView*, bool) override {}
  void OnBeforePopup(WebKitWebView*, const std::string&, int32_t) override {}
  bool OnPopupViewCreated(WebKitWebView*, WebKitWebView*) override { return false; }
  void OnOpenUrlInNewTab(WebKitWebView*, const std::string&, bool) override {}
  bool OnShortcut(const engine::KeyEvent&) override { return false; }
  void OnFindResult(WebKitWebView*, int32_t, int32_t, bool) override {}
  void OnBuildContextMenu(WebKitWebView*, WebKitHitTestResult*, WebKitContextMenu*) override {}
  bool OnContextMenuCommand(WebKitWebView*, WebKitHitTestResult*, int32_t) override { return false; }
  void OnBeforeDownload(WebKitWebView*, WebKitDownload*, const std::string&) override {}
  void OnDownloadUpdated(WebKitWebView*, WebKitDownload*) override {}
  void OnContentFocused(WebKitWebView*) override {}
  void OnContentViewThemeChanged(WebKitWebView*) override {}
  bool ShouldRefusePageFocus() override { return false; }
  void OnLoadProgress(WebKitWebView*, double) override {}
  void OnExternalAppLink(WebKitWebView*, const std::string&) override {}
  void OnExternalProtocolNavigation(WebKitWebView*, const std::string&, const std::string&) override {}
  void OnStoreInstallRequested(WebKitWebView*, const std::string& id_or_url) override { requests.push_back(id_or_url); }
  bool OnProxyAuth(WebKitWebView*, const std::string&, int32_t, WebKitAuthenticationRequest*) override { return false; }

  std::vector<std::string> requests;
};

// The page brings its own webstorePrivate object with one method, which lets a test see whether
// the hook keeps what was already there when it adds its install call.
constexpr char kDetailPage[] = R"(<!doctype html>
<button id="add">Add to Chrome</button><button id="review">Write a review</button>
<div role="button" id="get" aria-label="Get">  </div>
<script>window.chrome = window.chrome || {}; window.chrome.webstorePrivate = {other() { return 7; }};</script>)";

class StoreHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureEngineStarted();
    session_ = engine::Adopt(webkit_network_session_new_ephemeral());
    view_ = std::make_unique<TestView>(engine::WebContextKind::kWeb, session_.get());
    client_.Attach(view_->get());
  }
  // Detaching needs the view, so it happens here, before the members are destroyed.
  void TearDown() override { client_.Detach(view_->get()); }

  // Shows `html` as if it came from `url`, without any network.
  void Show(const std::string& html, const std::string& url) {
    bool finished = false;
    // Connected before the load starts, so that the finished event cannot be missed.
    gulong id = g_signal_connect(view_->get(), "load-changed",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                   if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                 }),
                                 &finished);
    webkit_web_view_load_html(view_->get(), html.c_str(), url.c_str());
    ASSERT_TRUE(SpinUntil([&] { return finished; }));
    // The handler writes through a pointer to the local `finished`, so it must not stay connected
    // for a later load once this function has returned.
    g_signal_handler_disconnect(view_->get(), id);
  }
  // The condition is never true, so this runs the main loop for the full 300 ms. A check that
  // nothing was requested needs it, because a request reaches the delegate some time after the
  // script that caused it.
  void Settle() { SpinUntil([] { return false; }, 300); }

  // Members are destroyed in reverse order: the view goes first, while the session it uses, the
  // client and the delegate behind the client still exist.
  RecordingDelegate delegate_;
  ContentClient client_{&delegate_};
  engine::GObjectPtr<WebKitNetworkSession> session_;
  std::unique_ptr<TestView> view_;
};

TEST_F(StoreHookTest, InstallButtonsOfDetailPagesAskOnceAndOtherButtonsNot) {
  const std::string page = "https://chromewebstore.google.com/detail/name/" + std::string(32, 'c');
  Show(kDetailPage, page);
  view_->Run("document.getElementById('review').click();");
  Settle();
  EXPECT_TRUE(delegate_.requests.empty());
  // Two clicks in one script fall well within the 600 ms limit and must yield one request.
  // Dispatching is synchronous, so defaultPrevented already shows on the next statement whether
  // the hook stopped the first click.
  const std::string clicked =
      view_->Run("const e = new MouseEvent('click', {bubbles: true, cancelable: true});"
                 "document.getElementById('add').dispatchEvent(e); document.getElementById('add').click();"
                 "return e.defaultPrevented;");
  // The store's own handling of the click is stopped.
  EXPECT_EQ(clicked, "true");
  // The first request is waited for, then the loop runs on to give a second one the time to show
  // up. Checking at once would pass even if the repeat were merely late.
  ASSERT_TRUE(SpinUntil([&] { return !delegate_.requests.empty(); }));
  Settle();
  EXPECT_EQ(delegate_.requests, std::vector<std::string>{page});

  // The store's own install API asks with the id it is given and is told
  // the user cancelled.
  SpinUntil([] { return false; }, 700);
  // The 700 ms spent above outlast the 600 ms limit, so this call is not dropped as a repeat of
  // the click. Run returns a string with its quotes, hence the escaped ones in the expected value.
  EXPECT_EQ(view_->Run("return await new Promise((resolve) => chrome.webstorePrivate.beginInstallWithManifest3("
                       "{id: 'pppppppppppppppppppppppppppppppp'}, resolve));"),
            "\"user_cancelled\"");
  // The page's own method still answers, so the hook extends the existing object instead of
  // replacing it.
  EXPECT_EQ(view_->Run("return chrome.webstorePrivate.other();"), "7");
  ASSERT_EQ(delegate_.requests.size(), 2u);
  // The API route passes on the bare id, whereas the button route passed the address of the page.
  EXPECT_EQ(delegate_.requests[1], std::string(32, 'p'));
}

TEST_F(StoreHookTest, OtherPagesCannotAsk) {
  // Markup and path are those of the store page and only the host differs, so a refusal here can
  // come from nothing but the address.
  Show(kDetailPage, "https://example.com/detail/name/" + std::string(32, 'c'));
  view_->Run("document.getElementById('add').click();");
  // Not even by sending the relay's event themselves.
  view_->Run("document.documentElement.setAttribute('data-tarvok-store-install', 'x');"
             "document.dispatchEvent(new Event('__tarvokStoreInstall'));");
  Settle();
  EXPECT_TRUE(delegate_.requests.empty());
}

}  // namespace
}  // namespace zelto
