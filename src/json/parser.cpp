/*
 * Parses JSON text by recursive descent, with one cursor, i_, moving forward over s_. peek_ws
 * skips whitespace and shows the next character without consuming it, and parse_value picks the
 * branch from that character. Arrays and objects run a loop around next_element or next_key, which
 * deal with separators and leave the closing bracket for the caller to consume. skip_value walks
 * the same grammar but builds no containers. Errors take their line and column from the cursor, so
 * whether a character is consumed before or after a check decides the position reported.
 */
#include "json/parser.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "base/utf8.h"
#include "json/describe.h"

namespace brv::json {
namespace {

// Takes an int so that the -1 peek_ws returns at the end can be passed in and is simply not a
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal exponent of the first non-zero digit of a number literal already known to be well formed;
// decides whether a value the float conversion could not hold overflowed or underflowed.
bool literal_is_large(std::string_view lit) {
  size_t i = 0;
  if (i < lit.size() && lit[i] == '-') ++i;
  long long int_digits = 0;
  long long first_nonzero = -1;  // index among all mantissa digits
  long long digit_index = 0;
  bool in_fraction = false;
  for (; i < lit.size(); ++i) {
    char c = lit[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (c == 'e' || c == 'E') break;
    if (!in_fraction) ++int_digits;
    if (c != '0' && first_nonzero < 0) first_nonzero = digit_index;
    ++digit_index;
  }
  long long exp = 0;
  bool exp_negative = false;
  if (i < lit.size()) {
    ++i;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) exp_negative = lit[i++] == '-';
    // The exponent is capped at 10^12, so a very long run of exponent digits cannot overflow the
    // multiplication.
    for (; i < lit.size(); ++i) exp = std::min<long long>(exp * 10 + (lit[i] - '0'), 1'000'000'000'000LL);
  }
  // With no non-zero digit the value is zero whatever the exponent says.
  if (first_nonzero < 0) return false;
  // For 0.00123e5 there is one integer digit and the first non-zero digit has index 3, so the
  // result is 1 - 1 - 3 + 5 = 2, matching 123. Its sign is enough, because the caller asks only
  // about values outside the range of a double.
  long long magnitude = int_digits - 1 - first_nonzero + (exp_negative ? -exp : exp);
  return magnitude >= 0;
}

}  // namespace

// Returns the byte as 0 to 255, so that byte 0xff cannot be mistaken for the -1 that marks the
// end.
int Parser::peek_ws() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++i_;
  }
  return -1;
}

// For use once the offending character has been consumed: the cursor is then just past it, which
// makes the column count from 1.
Error Parser::error_here(std::string msg) const {
  return read_error(std::move(msg) + position_suffix(s_, i_));
}

// For use while the offending character is still unread, hence the extra 1, capped at the end of
// the text. In "[1 2]" the cursor stops at offset 3 and the error names column 4, the place of the
// 2.
Error Parser::error_peek(std::string msg) const {
  return read_error(std::move(msg) + position_suffix(s_, std::min(s_.size(), i_ + 1)));
}

Error Parser::position(const Error& e) const { return at_position(e, s_, i_); }

Status Parser::open_nested() {
  // The level that brings the counter to 0 is refused, so a counter of 3 allows two nested
  // brackets. The count is put back on refusal because no close_nested will follow it.
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return error_peek("recursion limit exceeded");
  }
  eat();
  return {};
}

// Returns true with the cursor at the start of an element, or false with it still on the closing
// bracket. The caller starts with first set to true, and it is cleared here.
Result<bool> Parser::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c == -1) {
    return error_peek("EOF while parsing a list");
  } else if (!first) {
    return error_peek("expected `,` or `]`");
  }
  // A comma before the first element gets this far and returns true; the value parser then rejects
  // it with "expected value".
  first = false;
  if (c == ']') return error_peek("trailing comma");
  if (c == -1) return error_peek("EOF while parsing a value");
  return true;
}

// An empty optional means the object has ended, which keeps that case apart from the valid empty
// key "". The closing brace is left unread.
Result<std::optional<std::string>> Parser::next_key(bool& first) {
  int c = peek_ws();
  if (c == '}') return std::optional<std::string>();
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c == -1) {
    return error_peek("EOF while parsing an object");
  } else if (!first) {
    return error_peek("expected `,` or `}`");
  }
  first = false;
  if (c == '"') {
    eat();
    BRV_TRY(std::string key, parse_string_body());
    return std::optional<std::string>(std::move(key));
  }
  if (c == '}') return error_peek("trailing comma");
  if (c == -1) return error_peek("EOF while parsing a value");
  return error_peek("key must be a string");
}

Status Parser::expect_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return {};
  }
  if (c == -1) return error_peek("EOF while parsing an object");
  return error_peek("expected `:`");
}

// Called when the wanted number of elements has been read. Unlike next_element it consumes the
// bracket itself, and it treats a further element as an error.
Status Parser::end_fixed_array() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return error_peek("trailing comma");
    return error_peek("trailing characters");
  }
  if (c == -1) return error_peek("EOF while parsing a list");
  return error_peek("trailing characters");
}

Status Parser::expect_end() {
  if (peek_ws() != -1) return error_peek("trailing characters");
  return {};
}

Result<Value> Parser::parse_value() {
  int c = peek_ws();
  switch (c) {
    case -1:
      return error_peek("EOF while parsing a value");
    case 'n':
      eat();
      BRV_CHECK(parse_ident("ull"));
      return Value();
    case 't':
      eat();
      BRV_CHECK(parse_ident("rue"));
      return Value::boolean(true);
    case 'f':
      eat();
      BRV_CHECK(parse_ident("alse"));
      return Value::boolean(false);
    case '-': {
      // Kept from before the minus sign, so that a later float conversion sees the whole literal.
      size_t start = i_;
      eat();
      return parse_number(start, true);
    }
    case '"': {
      eat();
      BRV_TRY(std::string s, parse_string_body());
      return Value::string(std::move(s));
    }
    case '[': {
      BRV_CHECK(open_nested());
      Value::Array items;
      bool first = true;
      for (;;) {
        BRV_TRY(bool more, next_element(first));
        if (!more) break;
        BRV_TRY(Value v, parse_value());
        items.push_back(std::move(v));
      }
      eat();  // ']'
      close_nested();
      return Value::array(std::move(items));
    }
    case '{': {
      BRV_CHECK(open_nested());
      Value::Object members;
      bool first = true;
      for (;;) {
        BRV_TRY(std::optional<std::string> key, next_key(first));
        if (!key) break;
        BRV_CHECK(expect_colon());
        BRV_TRY(Value v, parse_value());
        // Members are added in text order with no check for repeated keys here.
        members.push_back(Member{std::move(*key), std::move(v)});
      }
      eat();  // '}'
      close_nested();
      return Value::object(std::move(members));
    }
    default:
      // The digit is not consumed first, since parse_number reads it itself.
      if (is_digit(c)) return parse_number(i_, false);
      return error_peek("expected value");
  }
}

// Accepts and rejects the same text as parse_value, because keys and scalars are still parsed in
// full, and nesting counts against the same depth limit.
Status Parser::skip_value() {
  const int c = peek_ws();
  if (c == '[') {
    BRV_CHECK(open_nested());
    bool first = true;
    for (;;) {
      BRV_TRY(bool more, next_element(first));
      if (!more) break;
      BRV_CHECK(skip_value());
    }
    eat();  // ']'
    close_nested();
    return {};
  }
  if (c == '{') {
    BRV_CHECK(open_nested());
    bool first = true;
    for (;;) {
      BRV_TRY(std::optional<std::string> key, next_key(first));
      if (!key) break;
      BRV_CHECK(expect_colon());
      BRV_CHECK(skip_value());
    }
    eat();  // '}'
    close_nested();
    return {};
  }
  // A scalar costs no more than its own text.
  Result<Value> scalar = parse_value();
  if (!scalar.ok()) return std::move(scalar).error();
  return {};
}

Status Parser::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= s_.size()) return error_here("EOF while parsing a value");
    if (s_[i_++] != want) return error_here("expected ident");
  }
  return {};
}

// start is the offset of the literal including any minus sign, while the cursor must already be on
// the first digit. Integers that fit 64 bits stay integers; the rest is converted again from the
// text as a double.
Result<Value> Parser::parse_number(size_t start, bool negative) {
  if (i_ >= s_.size()) return error_here("EOF while parsing a value");
  char c = s_[i_++];
  uint64_t significand = 0;
  bool is_float = false;
  if (c == '0') {
    // A leading zero must stand alone, so 01 is refused.
    if (i_ < s_.size() && is_digit(s_[i_])) return error_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<uint64_t>(c - '0');
    while (i_ < s_.size() && is_digit(s_[i_])) {
      uint64_t digit = static_cast<uint64_t>(s_[i_] - '0');
      // Tests whether the next step would exceed 64 bits without computing it. After
      // 1844674407370955161 a digit 5 still fits, giving the largest value, but a 6 does not. From
      // then on digits are only passed over.
      if (!is_float && significand > (std::numeric_limits<uint64_t>::max() - digit) / 10) is_float = true;
      if (!is_float) significand = significand * 10 + digit;
      ++i_;
    }
  } else {
    return error_here("invalid number");
  }
  if (i_ < s_.size() && s_[i_] == '.') {
    eat();
    if (i_ >= s_.size()) return error_peek("EOF while parsing a value");
    if (!is_digit(s_[i_])) return error_peek("invalid number");
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    is_float = true;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    eat();
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) eat();
    if (i_ >= s_.size()) return error_here("EOF while parsing a value");
    if (!is_digit(s_[i_++])) return error_here("invalid number");
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) return Value::unsigned_int(significand);
    // Minus zero has no integer form of its own, so the negative_zero_signed_ setting chooses
    // whether it is stored as signed or unsigned 0. -0.0 takes the float path instead.
    if (significand == 0) return negative_zero_signed_ ? Value::signed_int(0) : Value::unsigned_int(0);
    if (significand <= (uint64_t{1} << 63)) {
      // Negated in unsigned arithmetic, because 2^63 has no positive int64_t. -9223372036854775808
      // therefore stays an integer, and one less falls through to the double below.
      return Value::signed_int(static_cast<int64_t>(~significand + 1));
    }
  }
  std::string_view lit = s_.substr(start, i_ - start);
  double d = 0;
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  // from_chars reports this both for too large and for too small values. 1e400 is an error, while
  // 1e-400 becomes zero with its sign kept.
  if (r.ec == std::errc::result_out_of_range) {
    if (literal_is_large(lit)) return error_here("number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != lit.data() + lit.size()) {
    return error_here("invalid number");
  }
  return Value::floating(d);
}

Result<uint16_t> Parser::parse_hex4() {
  if (s_.size() - i_ < 4) {
    // Moves to the end so that the error points there and not at the start of the digits.
    i_ = s_.size();
    return error_here("EOF while parsing a string");
  }
  uint16_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int d = hex_digit(s_[i_ + k]);
    if (d < 0) ok = false;
    v = static_cast<uint16_t>((v << 4) | (d < 0 ? 0 : d));
  }
  i_ += 4;
  // Reported after all four characters are consumed, so the column is that of the last one,
  // whichever was wrong.
  if (!ok) return error_here("invalid escape");
  return v;
}

Status Parser::parse_escape(std::string& out) {
  if (i_ >= s_.size()) return error_here("EOF while parsing a string");
  char c = s_[i_++];
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return error_here("invalid escape");
  }
  BRV_TRY(uint16_t n, parse_hex4());
  if (n >= 0xDC00 && n <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
  // Outside the surrogate range one escape is a whole character. A high surrogate goes on and
  // needs a second escape directly behind it.
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return {};
  }
  for (char want : {'\\', 'u'}) {
    if (i_ >= s_.size()) return error_here("EOF while parsing a string");
    if (s_[i_++] != want) return error_here("unexpected end of hex escape");
  }
  BRV_TRY(uint16_t n2, parse_hex4());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here("lone leading surrogate in hex escape");
  append_utf8(out, ((static_cast<uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

// Starts just after the opening quote and consumes the closing one. seg marks the start of plain
// text not yet copied, so runs between escapes are appended in one piece.
Result<std::string> Parser::parse_string_body() {
  std::string out;
  size_t seg = i_;
  for (;;) {
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (i_ >= s_.size()) return error_here("EOF while parsing a string");
    char c = s_[i_];
    if (c == '"') {
      out.append(s_.data() + seg, i_ - seg);
      ++i_;
      // Checked once on the decoded string, which covers raw bytes and escapes together.
      if (!is_valid_utf8(out)) return error_here("invalid unicode code point");
      return out;
    }
    if (c == '\\') {
      out.append(s_.data() + seg, i_ - seg);
      ++i_;
      BRV_CHECK(parse_escape(out));
      // The next run starts behind the escape; otherwise its source text would be copied as well.
      seg = i_;
      continue;
    }
    // Consumed first so that error_here gives the column of the control character itself.
    ++i_;
    return error_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

}  // namespace brv::json
