/*
 * Walks text one UTF-8 unit at a time through utf8_decode_at, so no function here splits a
 * character. Each unit is at least one byte long, which keeps the loops moving over invalid input
 * too.
 */
#include "base/text.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace brv {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {
// Sets len whatever the answer, because callers step by it over white and other units alike.
bool white_at(std::string_view text, size_t pos, size_t* len) {
  const Utf8Unit u = utf8_decode_at(text, pos);
  *len = u.len;
  return u.valid && is_white_space(u.scalar);
}
}  // namespace

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0, len = 0;
  while (begin < text.size() && white_at(text, begin, &len)) begin += len;
  // Scan forward so that invalid sequences are split the same way as by a forward walk.
  size_t end = begin;
  // end moves past each non-white unit, so inner spaces stay and trailing ones drop: for " a b "
  // begin is 1, end stops at 4, and "a b" remains.
  for (size_t pos = begin; pos < text.size(); pos += len) {
    if (!white_at(text, pos, &len)) end = pos + len;
  }
  return text.substr(begin, end - begin);
}

std::string strip_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t len = 0;
  for (size_t pos = 0; pos < text.size(); pos += len) {
    if (!white_at(text, pos, &len)) out.append(text.substr(pos, len));
  }
  return out;
}

std::string truncate_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t count = 0; count < n && pos < text.size(); ++count) pos += utf8_decode_at(text, pos).len;
  return std::string(text.substr(0, pos));
}

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Unit u = utf8_decode_at(text, pos);
    pos += u.len;
    const char32_t c = u.scalar;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      // An invalid unit arrives here as kReplacementChar, so no separate case is needed.
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace brv
