// Tab pages under the acceleration policy the browser picks for this
// display: WebGL still draws and video still plays.
#include <gtest/gtest.h>

#include <cstdlib>

#include "browser/tabs/content_client.h"
#include "engine/engine.h"
#include "engine/gpu.h"
#include "engine/network_session.h"
#include "support/engine_test_support.h"

namespace zelto {
namespace {

// The source canvas changes colour on every tick, red and blue in turn, so the captured stream
// keeps producing new frames. Its size of 32 by 24 differs from the default size of a video
// element, which lets the test tell real frames from an empty player.
constexpr char kPage[] = R"(<!doctype html><canvas id=c width=16 height=16></canvas><video id=v muted autoplay></video>
<script>
  // A canvas's stream stands in for a video file: it goes through the same
  // media element, decoding and painting.
  const source = document.createElement('canvas');
  source.width = 32;
  source.height = 24;
  const ink = source.getContext('2d');
  let frame = 0;
  setInterval(() => { ink.fillStyle = frame++ % 2 ? '#f00' : '#00f'; ink.fillRect(0, 0, 32, 24); }, 30);
  document.getElementById('v').srcObject = source.captureStream(30);
</script>)";

TEST(TabRendering, WebGlDrawsAndVideoPlaysUnderTheChosenPolicy) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display";
  testing::EnsureEngineStarted();
  auto settings = ContentClient::NewTabSettings();
  // The expected policy depends on the machine: it is worked out from the same display that the
  // test runs on, so the test holds with and without hardware GL.
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings.get()),
            engine::DisplayHasHardwareGl() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  engine::RequestContext session = engine::CreateEphemeralNetworkSession();
  auto view = engine::Adopt(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", engine::GetWebContext(engine::WebContextKind::kWeb), "network-session",
      session.get(), "settings", settings.get(), nullptr)));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view.get()));
  // The view is put into a window that is really shown, since WebKit treats the page of an
  // unmapped view as hidden and may throttle its timers and painting.
  gtk_window_present(GTK_WINDOW(window));
  bool loaded = false;
  g_signal_connect(view.get(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  // The signal is connected first, so the finished event of this load cannot be missed.
  webkit_web_view_load_html(view.get(), kPage, "http://127.0.0.1/");
  ASSERT_TRUE(testing::SpinUntil([&] { return loaded; }));

  // The page clears a WebGL canvas to red and reads the pixel back.
  EXPECT_EQ(testing::RunScript(view.get(), R"(
    const gl = document.getElementById('c').getContext('webgl');
    if (!gl) return 'no context';
    gl.clearColor(1, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const pixel = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    return pixel.join(',');)"),
            "\"255,0,0,255\"");

  // The video element has frames of the stream's size and its time runs.
  const std::string playing = R"(
    const v = document.getElementById('v');
    return v.readyState >= 2 && v.videoWidth === 32 && v.videoHeight === 24 && v.currentTime > 0;)";
  // A finished load says nothing about the video, which starts later, so the condition is polled
  // for up to 15 seconds. A readyState of 2 means that data for the current frame is there, and a
  // currentTime above 0 means that playback has moved on.
  bool played = testing::SpinUntil([&] { return testing::RunScript(view.get(), playing) == "true"; }, 15000);
  // A failed EXPECT lets the test go on, so the window is destroyed even if the video never
  // played. GTK holds its own reference to a top-level window until then.
  EXPECT_TRUE(played);
  gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace zelto
