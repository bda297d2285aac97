/*
 * Builds the small pieces of text that go into the AI tools' messages. The two functions that take
 * UTF-8 step through it with utf8_decode_at, moving on by the length of each decoded unit.
 */
#include "viewer/ai_tool_text.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/utf8.h"

namespace brv {

std::string fixed_text(double value, int decimals) {
  // Even the largest double has 309 digits before the point, so the second, exactly sized pass is
  // needed only for a large number of decimals.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<size_t>(n));
  return big;
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); pos += utf8_decode_at(text, pos).len) ++count;
  return count;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (size_t pos = 0; pos < text->size();) {
    const Utf8Unit u = utf8_decode_at(*text, pos);
    pos += u.len;
    const char32_t c = u.scalar;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  out += "\")";
  return out;
}

}  // namespace brv
