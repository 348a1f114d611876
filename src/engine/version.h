// Versions of the engine libraries the browser runs on, for about pages and
// the state document's environment member.
#pragma once

#include <string>

namespace zelto::engine {

std::string WebKitVersion();
std::string GtkVersion();

}  // namespace zelto::engine
