// RelayUrl: the URL of a relay server. Only http:// (loopback tests) and https:// are accepted.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace brv::p2p {

class RelayUrl {
 public:
  // Checks scheme, host and port; the text is kept as given.
  static Result<RelayUrl> parse(std::string_view text);
  const std::string& str() const { return text_; }
  bool operator==(const RelayUrl&) const = default;

 private:
  explicit RelayUrl(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace brv::p2p
