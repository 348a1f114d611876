// The colour scheme pages see through prefers-color-scheme. The engine has no
// scheme per network session: one appearance applies to every page and to the
// browser's own widgets at once, and changes apply live.
#pragma once

namespace zelto::engine {

enum class ColorScheme { kSystem, kLight, kDark };

// Does nothing before the display is open.
void SetAppColorScheme(ColorScheme scheme);

}  // namespace zelto::engine
