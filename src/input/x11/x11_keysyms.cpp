/*
 * Maps characters and platform-neutral keys to X11 keysyms through pure functions without state,
 * the key mapping handing character keys on to the character mapping.
 */
#include "input/x11/x11_keysyms.h"

#include <X11/keysym.h>

namespace brv {

KeySym char_to_keysym(char32_t c) {
  // The gap from 0x7f to 0x9f is left out on purpose: those control codes take the offset below,
  // as U+20AC does when it becomes 0x010020ac.
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return KeySym(c);
  return KeySym(0x01000000u + c);
}

KeySym os_key_to_keysym(const OsKey& key) {
  using K = OsKey::Kind;
  switch (key.kind) {
    case K::kChar: return char_to_keysym(key.ch);
    case K::kReturn: return XK_Return;
    case K::kTab: return XK_Tab;
    case K::kEscape: return XK_Escape;
    case K::kBackspace: return XK_BackSpace;
    case K::kDelete: return XK_Delete;
    case K::kSpace: return XK_space;
    case K::kUp: return XK_Up;
    case K::kDown: return XK_Down;
    case K::kLeft: return XK_Left;
    case K::kRight: return XK_Right;
    case K::kHome: return XK_Home;
    case K::kEnd: return XK_End;
    case K::kPageUp: return XK_Prior;
    case K::kPageDown: return XK_Next;
    case K::kControl: return XK_Control_L;
    case K::kAlt: return XK_Alt_L;
    case K::kShift: return XK_Shift_L;
    case K::kMeta: return XK_Super_L;
    case K::kCapsLock: return XK_Caps_Lock;
    // Numbers outside 1 to 12 fall back to F12: 5 gives XK_F1 + 4, which is F5, while 0 and 13
    // both give XK_F1 + 11.
    case K::kFunction: return KeySym(XK_F1 + (key.number >= 1 && key.number <= 12 ? key.number - 1 : 11));
  }
  return NoSymbol;
}

}  // namespace brv
