/*
 * Takes JPEG pictures of a web view and checks that a shown view yields image bytes while a hidden
 * or null one yields nothing. Capture wraps the asynchronous call and returns once the callback
 * has run, or with done still false if the wait ends first.
 */
#include "engine/view_snapshot.h"

#include <gtest/gtest.h>

#include "engine/network_session.h"
#include "support/engine_test_support.h"

namespace zelto::engine {
namespace {

using testing::SpinUntil;

// done tells "answered with nothing" from "never answered", as jpeg is empty in both.
struct Answer {
  bool done = false;
  std::optional<std::string> jpeg;
};

Answer Capture(WebKitWebView* view) {
  Answer answer;
  bool returned = false;
  CaptureVisibleJpeg(view, 92, [&](std::optional<std::string> jpeg) {
    // The answer never comes before the call has returned.
    EXPECT_TRUE(returned);
    answer.jpeg = std::move(jpeg);
    answer.done = true;
  });
  returned = true;
  SpinUntil([&] { return answer.done; });
  return answer;
}

TEST(ViewSnapshotTest, ShownViewGivesAJpegAndAnUnmappedOneNothing) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  testing::EnsureEngineStarted();
  testing::ServePages(WebContextKind::kWeb, {{"/red.html", "<body style='margin:0;background:#c00'>"}});
  RequestContext session = CreateEphemeralNetworkSession();
  testing::TestView shown(WebContextKind::kWeb, session.get());
  ASSERT_TRUE(shown.Load("tarvok://newtab/red.html"));
  Answer picture = Capture(shown.get());
  ASSERT_TRUE(picture.done);
  ASSERT_TRUE(picture.jpeg.has_value());
  ASSERT_GT(picture.jpeg->size(), 2u);
  // A JPEG opens with the bytes FF D8. The casts matter where char is signed, as 0xFF would
  // compare as -1.
  EXPECT_EQ(static_cast<unsigned char>((*picture.jpeg)[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>((*picture.jpeg)[1]), 0xD8);

  GtkWidget* hidden = GTK_WIDGET(shown.get());
  // The page stays loaded, so visibility is what differs from the first capture.
  gtk_widget_set_visible(hidden, FALSE);
  Answer none = Capture(shown.get());
  EXPECT_TRUE(none.done);
  EXPECT_FALSE(none.jpeg.has_value());
  Answer null_view = Capture(nullptr);
  EXPECT_TRUE(null_view.done);
  EXPECT_FALSE(null_view.jpeg.has_value());
}

}  // namespace
}  // namespace zelto::engine
