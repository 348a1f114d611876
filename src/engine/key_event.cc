#include "engine/key_event.h"

namespace zelto::engine {
namespace {

struct KeyCode {
  guint keyval;
  int32_t code;
};

// Keys whose virtual-key code is not their letter or digit.
constexpr KeyCode kKeyCodes[] = {
    {GDK_KEY_BackSpace, 0x08},  {GDK_KEY_Tab, 0x09},          {GDK_KEY_ISO_Left_Tab, 0x09},
    {GDK_KEY_Return, 0x0D},     {GDK_KEY_KP_Enter, 0x0D},     {GDK_KEY_ISO_Enter, 0x0D},
    {GDK_KEY_Shift_L, 0x10},    {GDK_KEY_Shift_R, 0x10},      {GDK_KEY_Control_L, 0x11},
    {GDK_KEY_Control_R, 0x11},  {GDK_KEY_Alt_L, 0x12},        {GDK_KEY_Alt_R, 0x12},
    {GDK_KEY_Pause, 0x13},      {GDK_KEY_Caps_Lock, 0x14},    {GDK_KEY_Escape, 0x1B},
    {GDK_KEY_space, 0x20},      {GDK_KEY_Page_Up, 0x21},      {GDK_KEY_Page_Down, 0x22},
    {GDK_KEY_End, 0x23},        {GDK_KEY_Home, 0x24},         {GDK_KEY_Left, 0x25},
    {GDK_KEY_Up, 0x26},         {GDK_KEY_Right, 0x27},        {GDK_KEY_Down, 0x28},
    {GDK_KEY_Print, 0x2C},      {GDK_KEY_Insert, 0x2D},       {GDK_KEY_Delete, 0x2E},
    {GDK_KEY_Super_L, 0x5B},    {GDK_KEY_Super_R, 0x5C},      {GDK_KEY_Menu, 0x5D},
    {GDK_KEY_KP_Multiply, 0x6A}, {GDK_KEY_KP_Add, 0x6B},      {GDK_KEY_KP_Subtract, 0x6D},
    {GDK_KEY_KP_Decimal, 0x6E}, {GDK_KEY_KP_Divide, 0x6F},    {GDK_KEY_Num_Lock, 0x90},
    {GDK_KEY_Scroll_Lock, 0x91}, {GDK_KEY_semicolon, 0xBA},   {GDK_KEY_equal, 0xBB},
    {GDK_KEY_plus, 0xBB},       {GDK_KEY_comma, 0xBC},        {GDK_KEY_minus, 0xBD},
    {GDK_KEY_period, 0xBE},     {GDK_KEY_slash, 0xBF},        {GDK_KEY_grave, 0xC0},
    {GDK_KEY_bracketleft, 0xDB}, {GDK_KEY_backslash, 0xDC},   {GDK_KEY_bracketright, 0xDD},
    {GDK_KEY_apostrophe, 0xDE},
};

uint32_t ModifiersOf(GdkModifierType state) {
  uint32_t modifiers = 0;
  if (state & GDK_SHIFT_MASK) modifiers |= KeyEvent::kShift;
  if (state & GDK_CONTROL_MASK) modifiers |= KeyEvent::kControl;
  if (state & GDK_ALT_MASK) modifiers |= KeyEvent::kAlt;
  if (state & (GDK_SUPER_MASK | GDK_META_MASK)) modifiers |= KeyEvent::kCommand;
  return modifiers;
}

}  // namespace

int32_t WindowsKeyCodeForKeyval(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int32_t>('A' + (keyval - GDK_KEY_a));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int32_t>(keyval);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int32_t>(keyval);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return static_cast<int32_t>(0x60 + (keyval - GDK_KEY_KP_0));
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return static_cast<int32_t>(0x70 + (keyval - GDK_KEY_F1));
  for (const KeyCode& entry : kKeyCodes) {
    if (entry.keyval == keyval) return entry.code;
  }
  return 0;
}

KeyEvent KeyEventFromGdk(GdkDisplay* display, KeyEvent::Type type, guint keyval, guint keycode,
                         GdkModifierType state) {
  KeyEvent event;
  event.type = type;
  event.native_key_code = keycode;
  event.modifiers = ModifiersOf(state);
  event.character = gdk_keyval_to_unicode(keyval);
  guint latin = 0;
  if (display && gdk_display_translate_key(display, keycode, GdkModifierType(0), 0, &latin, nullptr, nullptr, nullptr)) {
    event.windows_key_code = WindowsKeyCodeForKeyval(latin);
  }
  if (event.windows_key_code == 0) event.windows_key_code = WindowsKeyCodeForKeyval(keyval);
  return event;
}

}  // namespace zelto::engine
