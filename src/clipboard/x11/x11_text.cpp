/*
 * Converts text one character at a time; only the direction to Latin-1 loses information.
 */
#include "clipboard/x11/x11_text.h"

#include "base/utf8.h"

namespace brv {

std::string latin1_to_utf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  // Without the cast, a signed char would turn 0xE9 negative instead of U+00E9.
  for (char ch : latin1) append_utf8(out, static_cast<unsigned char>(ch));
  return out;
}

std::string utf8_to_latin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    const Utf8Unit unit = utf8_decode_at(utf8, pos);
    pos += unit.len;
    // U+00E9 becomes byte 0xE9; U+20AC exceeds 0xFF, so gives '?'.
    out += unit.valid && unit.scalar <= 0xFF ? char(unit.scalar) : '?';
  }
  return out;
}

}  // namespace brv
