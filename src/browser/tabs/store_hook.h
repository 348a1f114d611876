// The script that extension-store pages get, and how their install requests
// reach the browser.
//
// The hook runs in the page's own world, since it must stand in for the
// store's own install API there. It hands each request (an id or an address)
// to a relay in a script world of its own, the only place that can post to
// the browser; the content client then checks that the view really shows a
// store page before it tells its delegate.
#pragma once

namespace zelto {

// The page-world hook: diverts install-button clicks on detail pages and the
// store's install API, at most one request per 600 ms.
const char* StoreHookScript();

// The relay's world, message handler and script.
inline constexpr char kStoreRelayWorld[] = "tarvok-store";
inline constexpr char kStoreRelayHandler[] = "tarvokStoreInstall";
const char* StoreRelayScript();

}  // namespace zelto
