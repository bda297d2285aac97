/*
 * Builds JSON text by appending to out_, with need_comma_ as the only state that tracks
 * punctuation. Nesting is not checked: the caller must balance begin and end calls and write a key
 * before each value in an object. Strings and keys are repaired to valid UTF-8 before they are
 * quoted.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "json/describe.h"

namespace brv::json {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at s[i], or 0 with `bad` set to the length of the maximal
// invalid subpart to replace.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t len;
  // Bounds for the second byte only. They are tightened below to refuse overlong forms (after E0
  // and F0), surrogates (after ED) and code points above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (cc < lo || cc > hi) : (cc & 0xC0) != 0x80) break;
  }
  if (k == len) return len;
  // k counts the bytes that fitted and is at least 1, so the caller always advances. For E2 82 41
  // it is 2: one replacement is written and the 41 is kept as A.
  bad = k;
  return 0;
}

}  // namespace

std::string sanitize_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // Only a hint, since a single bad byte grows to three.
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = utf8_sequence(s, i, bad);
    if (n) {
      out.append(s.data() + i, n);
      i += n;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

// Runs before each key and value. key() clears the flag, so its value gets no comma, but the next
// key does: {"a":1,"b":2.
void Writer::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

void Writer::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}

void Writer::end_object() {
  out_ += '}';
  need_comma_ = true;
}

void Writer::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}

void Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void Writer::key(std::string_view k) {
  separate();
  if (is_valid_utf8(k)) {
    quoted(k);
  } else {
    quoted(sanitize_utf8(k));
  }
  out_ += ':';
  need_comma_ = false;
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void Writer::u64(uint64_t u) {
  separate();
  // The longest 64-bit integer takes 20 characters, so to_chars cannot run out of room. It writes
  // no terminator, hence the end pointer.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void Writer::i64(int64_t i) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void Writer::f64(double f) {
  // null() calls separate() itself, so this must return before the call below or a second comma
  // would appear.
  if (!std::isfinite(f)) return null();
  separate();
  out_ += float_text(f);
}

void Writer::f32(float f) {
  if (!std::isfinite(f)) return null();
  separate();
  out_ += float_text(f);
}

void Writer::string(std::string_view s) {
  separate();
  if (is_valid_utf8(s)) {
    quoted(s);
  } else {
    quoted(sanitize_utf8(s));
  }
}

void Writer::quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
}

}  // namespace brv::json
