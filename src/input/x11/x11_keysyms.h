// Keysyms for the platform-neutral keys and characters.
#pragma once

#include <X11/X.h>

#include "input/input_backend.h"

namespace brv {

// Latin-1 characters are their own keysyms; every other character c is 0x01000000 + c.
KeySym char_to_keysym(char32_t c);
KeySym os_key_to_keysym(const OsKey& key);

}  // namespace brv
