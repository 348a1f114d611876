// Key presses as the shortcut matcher sees them: Windows virtual-key codes
// (the codes stored shortcuts are written in) and modifier flags, made from
// GDK's key events. The key code comes from the key's unshifted symbol in the
// first (Latin) layout group, so Ctrl+Shift+T and Ctrl+T name the same key
// and a Cyrillic or Greek layout still matches the Latin letters.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>

namespace zelto::engine {

struct KeyEvent {
  enum class Type { kRawKeyDown, kKeyUp, kChar };
  // Modifier bits.
  static constexpr uint32_t kShift = 1u << 1;
  static constexpr uint32_t kControl = 1u << 2;
  static constexpr uint32_t kAlt = 1u << 3;
  static constexpr uint32_t kCommand = 1u << 7;

  Type type = Type::kRawKeyDown;
  int32_t windows_key_code = 0;
  // The hardware key code GDK reported.
  uint32_t native_key_code = 0;
  uint32_t modifiers = 0;
  // The character the key types with its modifiers, or 0.
  uint32_t character = 0;
};

// The virtual-key code of a GDK key symbol, or 0 for a key without one.
int32_t WindowsKeyCodeForKeyval(guint keyval);

// A key event from what a GTK key controller reports. `keyval` is the symbol
// GDK resolved; the unshifted Latin symbol of `keycode` is looked up on
// `display` (when given) to choose the virtual-key code.
KeyEvent KeyEventFromGdk(GdkDisplay* display, KeyEvent::Type type, guint keyval, guint keycode,
                         GdkModifierType state);

}  // namespace zelto::engine
