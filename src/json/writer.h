// Writer: compact JSON text (no spaces, no line breaks). Strings are escaped with the usual JSON escapes
// and any invalid UTF-8 in them is written as U+FFFD, so a peer never refuses a message for it; floats
// use the shortest text that reads back, with ".0" on whole numbers; a non-finite float is null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brv::json {

class Writer {
 public:
  Writer() { out_.reserve(128); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // An object member's key; the value written next belongs to it.
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void u64(uint64_t u);
  void i64(int64_t i);
  void f64(double f);
  void f32(float f);
  void string(std::string_view s);

  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void separate();
  void quoted(std::string_view s);

  std::string out_;
  bool need_comma_ = false;
};

// The text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string sanitize_utf8(std::string_view s);

}  // namespace brv::json
