// RelayChoice: the process's relay mode, built once from the command line and passed unchanged to
// every host start, viewer connect and short-code lookup.
#pragma once

#include <string>

namespace brv {

class RelayChoice {
 public:
  enum class Kind { kDefault, kCustom, kDisabled };

  static RelayChoice Default() { return RelayChoice(Kind::kDefault, {}); }
  // The URL is kept exactly as typed; it is checked only when an endpoint is bound.
  static RelayChoice Custom(std::string url) { return RelayChoice(Kind::kCustom, std::move(url)); }
  static RelayChoice Disabled() { return RelayChoice(Kind::kDisabled, {}); }

  Kind kind() const { return kind_; }
  // The Custom URL text; empty for the other modes.
  const std::string& url() const { return url_; }
  bool operator==(const RelayChoice&) const = default;

 private:
  RelayChoice(Kind kind, std::string url) : kind_(kind), url_(std::move(url)) {}
  Kind kind_;
  std::string url_;
};

}  // namespace brv
