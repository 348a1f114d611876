// The new-tab page's side in the browser process: which addresses are the
// new-tab page, and the data document each space or account's page reads.
#pragma once

#include <string>

namespace zelto::newtab {

// True for addresses of at least 16 characters under "tarvok://newtab/".
bool IsNewTabUrl(const std::string& url);

// Stores the data document of a space or account folder (thread-safe).
void SetData(const std::string& id, const std::string& text);
// The stored document, or "{}" when none is stored.
std::string GetData(const std::string& id);

}  // namespace zelto::newtab
