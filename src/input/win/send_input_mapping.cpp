/*
 * Computes what the SendInput facility puts into its events, without calling the system. Text is
 * decoded one code point at a time and turned into typing steps, which the facility expands into
 * press and release pairs. Pointer and wheel values are worked out in 64 bits and then narrowed to
 * the 32-bit fields. The functions keep no state, so they can be called in any order.
 */
#include "input/win/send_input_mapping.h"

#include <algorithm>
#include <limits>

namespace brv {
namespace {

// Virtual-key codes (winuser.h).
constexpr uint16_t kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11,
                   kVkMenu = 0x12, kVkCapital = 0x14, kVkEscape = 0x1B, kVkSpace = 0x20, kVkPrior = 0x21,
                   kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26,
                   kVkRight = 0x27, kVkDown = 0x28, kVkDelete = 0x2E, kVkLwin = 0x5B, kVkF1 = 0x70;

// Decodes one UTF-8 scalar value at text[i], advancing i; invalid input gives U+FFFD for one byte.
char32_t next_code_point(const std::string& text, size_t& i) {
  // char may be signed, so bytes from 0x80 up are made unsigned before the comparisons and shifts.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte gives the length, the first payload bits and the smallest value that length may
  // encode. A stray continuation byte leaves len at 0.
  size_t len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
  // The length test also keeps the loop below from reading past the end of a truncated sequence.
  if (len == 0 || i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Skips just the lead byte, so a valid character after a broken sequence is still decoded.
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 would decode to 0, below min), values beyond Unicode and encoded
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

}  // namespace

int32_t absolute_mouse_coordinate(int32_t pixel, int32_t desktop_origin, int32_t desktop_size) {
  if (desktop_size <= 0) return 0;
  // Widened before subtracting, so distant pixels cannot overflow. Rounding up below matters:
  // pixel 1 of 1920 gives 35, which Windows maps back to 1, while 34 would land on pixel 0.
  const int64_t offset = std::clamp<int64_t>(int64_t{pixel} - desktop_origin, 0, desktop_size - 1);
  // The smallest n with n * size / 65536 >= offset.
  const int64_t n = (offset * 65536 + desktop_size - 1) / desktop_size;
  // The cap takes effect just for desktops larger than 65536 pixels, where the last pixels would
  // round up to 65536.
  return static_cast<int32_t>(std::min<int64_t>(n, 65535));
}

int32_t wheel_delta(WheelAxis axis, int32_t steps) {
  int64_t delta = int64_t{steps} * 120;
  if (axis == WheelAxis::kVertical) delta = -delta;
  return static_cast<int32_t>(std::clamp<int64_t>(delta, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::optional<VirtualKey> named_virtual_key(const OsKey& key) {
  using K = OsKey::Kind;
  switch (key.kind) {
    case K::kChar: return std::nullopt;
    case K::kReturn: return VirtualKey{kVkReturn, false};
    case K::kTab: return VirtualKey{kVkTab, false};
    case K::kEscape: return VirtualKey{kVkEscape, false};
    case K::kBackspace: return VirtualKey{kVkBack, false};
    case K::kDelete: return VirtualKey{kVkDelete, true};
    case K::kSpace: return VirtualKey{kVkSpace, false};
    case K::kUp: return VirtualKey{kVkUp, true};
    case K::kDown: return VirtualKey{kVkDown, true};
    case K::kLeft: return VirtualKey{kVkLeft, true};
    case K::kRight: return VirtualKey{kVkRight, true};
    case K::kHome: return VirtualKey{kVkHome, true};
    case K::kEnd: return VirtualKey{kVkEnd, true};
    case K::kPageUp: return VirtualKey{kVkPrior, true};
    case K::kPageDown: return VirtualKey{kVkNext, true};
    case K::kControl: return VirtualKey{kVkControl, false};
    case K::kAlt: return VirtualKey{kVkMenu, false};
    case K::kShift: return VirtualKey{kVkShift, false};
    case K::kMeta: return VirtualKey{kVkLwin, true};
    case K::kCapsLock: return VirtualKey{kVkCapital, false};
    case K::kFunction: {
      // The same folding as in key_token_to_os_key, for an OsKey whose number is out of range. F5
      // becomes 0x74, and 0 becomes F12, 0x7B.
      const uint8_t n = (key.number >= 1 && key.number <= 11) ? key.number : 12;
      return VirtualKey{static_cast<uint16_t>(kVkF1 + n - 1), false};
    }
  }
  return std::nullopt;
}

std::vector<TypingStep> plan_typing(const std::string& utf8) {
  std::vector<TypingStep> steps;
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = next_code_point(utf8, i);
    if (cp == '\r') {
      // i is already past the "\r", so a following "\n" is swallowed and the pair presses Return
      // once.
      if (i < utf8.size() && utf8[i] == '\n') ++i;
      steps.push_back({true, kVkReturn});
    } else if (cp == '\n') {
      steps.push_back({true, kVkReturn});
    } else if (cp == '\t') {
      steps.push_back({true, kVkTab});
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      continue;  // other control characters type nothing
    } else if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      steps.push_back({false, static_cast<uint16_t>(0xD800 + (v >> 10))});
      steps.push_back({false, static_cast<uint16_t>(0xDC00 + (v & 0x3FF))});
    } else {
      // The decoder never returns a surrogate, so each value here is a complete character in one
      // unit, including U+FFFD for invalid bytes.
      steps.push_back({false, static_cast<uint16_t>(cp)});
    }
  }
  return steps;
}

}  // namespace brv
