// Views that run pages nobody looks at, such as an extension's background
// page: never placed in a window, and with the throttling the engine applies
// to hidden pages turned off, so their timers keep their rate.
#pragma once

#include <webkit/webkit.h>

#include "engine/gobject_ptr.h"

namespace zelto::engine {

// A view of the web context in `session`, with its own script handlers in
// `content` (may be null).
GObjectPtr<WebKitWebView> CreateBackgroundView(WebKitNetworkSession* session, WebKitUserContentManager* content);

}  // namespace zelto::engine
