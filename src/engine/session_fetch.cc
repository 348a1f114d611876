/*
 * Downloads a URL through a WebKit network session into a scratch file and returns the content in
 * memory. FetchThroughSession allocates a Fetch and connects the download's signals to it; these
 * choose the file, enforce the size limit and report the end. Both ending signals lead to Finish,
 * which acts only on the first, reads and removes the file, and posts the callback. The Fetch
 * belongs to nobody else until Finish takes it over.
 */
#include "engine/session_fetch.h"

#include <glib/gstdio.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "engine/engine.h"
#include "engine/gobject_ptr.h"
#include "engine/closure_task.h"
#include <vector>

namespace zelto::engine {
namespace {

struct Fetch {
  GObjectPtr<WebKitDownload> download;
  std::string scratch_path;
  uint64_t max_bytes = 0;
  SessionFetchDone done;
  bool too_large = false;
  std::vector<SignalConnection> connections;
};

void Finish(Fetch* fetch, bool completed) {
  // An empty done marks a fetch that has already ended. This keeps a second ending signal from
  // taking ownership of the same object again.
  if (!fetch->done) return;
  SessionFetchResult result;
  if (completed && !fetch->too_large) {
    WebKitURIResponse* response = webkit_download_get_response(fetch->download.get());
    // Any HTTP status counts as completed, 404 included; callers must look at status themselves.
    if (response) {
      result.completed = true;
      result.status = static_cast<int>(webkit_uri_response_get_status_code(response));
      std::ifstream file(fetch->scratch_path, std::ios::binary);
      result.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  // Removed on failure too, since a cancelled download may have written part of it.
  g_remove(fetch->scratch_path.c_str());
  SessionFetchDone done = std::move(fetch->done);
  // A moved-from std::function has no guaranteed state, so the check at the top needs this
  // explicit null.
  fetch->done = nullptr;
  // The download's signals may still be on the stack: let go of it from the
  // next turn of the loop.
  auto owned = std::shared_ptr<Fetch>(fetch);
  // The empty task exists only to hold the last reference; dropping the task frees the fetch with
  // its download and signal connections.
  zelto::PostUiTask([owned] {});
  zelto::PostUiTask([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

gboolean OnDecideDestination(WebKitDownload* download, const char*, gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  // A file left at the scratch path by an earlier fetch would otherwise make the download fail.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, fetch->scratch_path.c_str());
  return TRUE;
}

void OnReceivedData(WebKitDownload* download, guint64, gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  // Exactly max_bytes is still allowed: with a limit of 1000, 1000 bytes pass and 1001 cancel. The
  // flag keeps later data signals from cancelling again.
  if (fetch->too_large || webkit_download_get_received_data_length(download) <= fetch->max_bytes) return;
  // Set before cancelling, so that Finish discards the result whichever ending signal arrives.
  fetch->too_large = true;
  webkit_download_cancel(download);
}

void OnFailed(WebKitDownload*, GError*, gpointer data) { Finish(static_cast<Fetch*>(data), false); }
// Also emitted after "failed"; by then the fetch has already finished.
void OnFinished(WebKitDownload*, gpointer data) { Finish(static_cast<Fetch*>(data), true); }

}  // namespace

void FetchThroughSession(WebKitNetworkSession* session, const std::string& url, const std::string& scratch_path,
                         uint64_t max_bytes, SessionFetchDone done) {
  if (!session) session = UiNetworkSession();
  if (!session) {
    // With no session at all, the caller still gets its answer from the loop: a default result
    // with completed false.
    zelto::PostUiTask([done = std::move(done)] { done({}); });
    return;
  }
  auto* fetch = new Fetch();
  fetch->scratch_path = scratch_path;
  fetch->max_bytes = max_bytes;
  fetch->done = std::move(done);
  fetch->download = Adopt(webkit_network_session_download_uri(session, url.c_str()));
  WebKitDownload* download = fetch->download.get();
  fetch->connections.push_back(SignalConnection::Connect(download, "decide-destination",
                                                         G_CALLBACK(&OnDecideDestination), fetch));
  fetch->connections.push_back(SignalConnection::Connect(download, "received-data", G_CALLBACK(&OnReceivedData), fetch));
  fetch->connections.push_back(SignalConnection::Connect(download, "failed", G_CALLBACK(&OnFailed), fetch));
  fetch->connections.push_back(SignalConnection::Connect(download, "finished", G_CALLBACK(&OnFinished), fetch));
}

}  // namespace zelto::engine
