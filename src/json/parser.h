// Parser: a cursor over one JSON text. It builds Values for whole subtrees and also offers the member
// and element steps one by one, so that record readers can meet faults in text order. Every syntax fault
// carries " at line L column C". Nesting is limited to 127 arrays and objects.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace brv::json {

class Parser {
 public:
  static constexpr int kMaxDepth = 127;

  explicit Parser(std::string_view text) : s_(text) {}

  // "-0" reads as a signed zero instead of the unsigned 0 that records take: for free-form values,
  // whose readers tell an integer written with a minus sign from one without.
  void set_negative_zero_signed(bool on) { negative_zero_signed_ = on; }

  std::string_view text() const { return s_; }
  size_t offset() const { return i_; }

  // Skips whitespace; the next byte (not consumed), or -1 at the end of the text.
  int peek_ws();
  void eat() { ++i_; }

  // A fault positioned just after the last byte read, or just after the byte looked at.
  Error error_here(std::string msg) const;
  Error error_peek(std::string msg) const;
  // A fault without position, given the position the cursor has now.
  Error position(const Error& e) const;

  // One whole value (leading whitespace allowed).
  Result<Value> parse_value();
  // Reads past one whole value with the same faults as parse_value, building no arrays or objects:
  // for a value that is not kept, whose text may hold millions of elements.
  Status skip_value();

  // Opening an array or object at the current byte: counts the level (the 128th fails) and eats it.
  Status open_nested();
  void close_nested() { ++remaining_depth_; }

  // Array steps, after the '[' was eaten: true when an element starts at the cursor, false at the ']'
  // (not eaten). `first` tracks whether a comma is due.
  Result<bool> next_element(bool& first);
  // Object steps, after the '{' was eaten: the next key, or nothing at the '}' (not eaten).
  Result<std::optional<std::string>> next_key(bool& first);
  Status expect_colon();
  // After a fixed number of elements the array must close: eats the ']' or fails with
  // "trailing comma", "trailing characters" or "EOF while parsing a list".
  Status end_fixed_array();
  // Only whitespace may follow the top-level value.
  Status expect_end();

 private:
  Result<std::string> parse_string_body();
  Status parse_escape(std::string& out);
  Result<uint16_t> parse_hex4();
  Result<Value> parse_number(size_t start, bool negative);
  Status parse_ident(std::string_view rest);

  std::string_view s_;
  size_t i_ = 0;
  int remaining_depth_ = kMaxDepth + 1;
  bool negative_zero_signed_ = false;
};

}  // namespace brv::json
