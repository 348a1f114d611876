// One GET request made through a network session, so that it carries that
// session's cookies and follows its proxy route, as the page in it would.
// The body goes to a file first (the engine delivers downloads only that
// way) and is handed over whole once the request has ended.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zelto::engine {

struct SessionFetchResult {
  // The request finished and had a response; `status` is its HTTP status.
  bool completed = false;
  int status = 0;
  std::string body;
};

using SessionFetchDone = std::function<void(SessionFetchResult)>;

// Fetches `url` through `session` (the UI pages' session when null), writing
// the body to `scratch_path`, which is removed again before `done` runs. A
// body that grows past `max_bytes` ends the request as not completed. `done`
// runs exactly once, later, on the UI thread.
void FetchThroughSession(WebKitNetworkSession* session, const std::string& url, const std::string& scratch_path,
                         uint64_t max_bytes, SessionFetchDone done);

}  // namespace zelto::engine
