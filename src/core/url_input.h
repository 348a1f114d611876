// What a line of typed text means: a URL to load as typed, a host to open over
// http or https, or a web search. Also the display host of a URL, which the
// browser uses as the identity of a site. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelto::core {

// The host of `url` for display and for grouping pages by site: the part
// after "://" without user information and port, and without a leading
// lower-case "www." label. Letter case is kept. A URL without "://" (such as
// "about:blank") is returned unchanged.
std::string DisplayHost(std::string_view url);

// The URL to load for the text of the address bar, given the search URL
// template of the configured engine (see `SearchTemplate`). The result is
// empty for blank text, the trimmed text itself for a known scheme or any
// "scheme://" text, the text behind "http://" or "https://" when it names a
// host, and a search URL otherwise. Script URLs ("javascript:" in any
// spelling) are never returned: such text is searched for instead.
std::string ResolveUserInput(std::string_view text, std::string_view search_template);

}  // namespace zelto::core
