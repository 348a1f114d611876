// A key press as the window, the UI pages and the tab pages hand it to the
// shortcut matcher: the kind of event, the Windows virtual-key code the
// shortcut model speaks (the window maps GDK key values onto it) and the
// modifier keys held.
#pragma once

#include <cstdint>

namespace zelto {

struct KeyEvent {
  enum class Type { kRawKeyDown, kKeyDown, kKeyUp, kChar };
  enum Modifier : uint32_t { kShift = 1u << 1, kControl = 1u << 2, kAlt = 1u << 3, kCommand = 1u << 7 };

  Type type = Type::kRawKeyDown;
  int32_t windows_key_code = 0;
  uint32_t modifiers = 0;
};

}  // namespace zelto
