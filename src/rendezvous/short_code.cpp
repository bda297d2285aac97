/*
 * Reduces typed input to bare digits in one pass, giving up at the first byte that is not a digit,
 * space or hyphen.
 */
#include "rendezvous/short_code.h"

#include "base/text.h"

namespace brv {

std::optional<std::string> normalize_short_code(std::string_view typed) {
  constexpr size_t kMaxTypedBytes = 12;
  constexpr size_t kDigits = 6;
  std::string_view text = trim_white_space(typed);
  if (text.empty() || text.size() > kMaxTypedBytes) return std::nullopt;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '-') continue;
    if (c < '0' || c > '9') return std::nullopt;  // tabs, letters and every non-ASCII byte
    digits.push_back(c);
  }
  // Separators alone, such as "-- -", reach this check with no digits.
  if (digits.size() != kDigits) return std::nullopt;
  return digits;
}

}  // namespace brv
