/*
 * Decodes UTF-8 one character at a time to validate text or trim it. Both public functions shrink
 * a view over the caller's bytes, so nothing is copied and the trimmed result lives only as long
 * as those bytes.
 */
#include "rendezvous/text_util.h"

#include <cstdint>
#include <optional>

namespace brv::rendezvous_text {
namespace {

struct Decoded {
  char32_t cp;
  size_t len;
};

// Decodes the character that starts at `text[0]`; nothing when the bytes there are not valid UTF-8.
std::optional<Decoded> decode_front(std::string_view text) {
  // This also ends the leading loop of trim_white_space when the text was all white space.
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<uint8_t>(text[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < len) return std::nullopt;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 80 83 goes 0x2, 0x80, 0x2003.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    auto d = decode_front(text);
    if (!d) return false;
    text.remove_prefix(d->len);
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  while (true) {
    auto d = decode_front(text);
    if (!d || !is_white_space(d->cp)) break;
    text.remove_prefix(d->len);
  }
  while (!text.empty()) {
    // Step back to the first byte of the last character (at most four bytes).
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto d = decode_front(text.substr(start));
    // The decoded character must end exactly at the end of the text. For a space followed by a
    // stray 0x80, the step back lands on the space, but its length 1 leaves a byte over, so
    // trimming stops.
    if (!d || start + d->len != text.size() || !is_white_space(d->cp)) break;
    text.remove_suffix(d->len);
  }
  return text;
}

}  // namespace brv::rendezvous_text
