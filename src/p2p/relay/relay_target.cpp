/*
 * Slices an http or https relay URL into TLS flag, host and port, and returns a kInvalidInput
 * error for another scheme, broken brackets, an empty host or a bad port.
 */
#include "p2p/relay/relay_target.h"

#include <charconv>

namespace brv::relay {

Result<RelayTarget> relay_target(std::string_view url) {
  RelayTarget t;
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
    t.port = 80;
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
    t.tls = true;
    t.port = 443;
  } else {
    return Error("relay URL must start with http:// or https://", ErrorKind::kInvalidInput);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  // Brackets come first because an IPv6 host holds colons itself: in [::1]:8080 close is 4, the
  // host is characters 1 to 3 and the port starts at 6.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("relay URL has a malformed host", ErrorKind::kInvalidInput);
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return Error("relay URL has a malformed host", ErrorKind::kInvalidInput);
      port = authority.substr(close + 2);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Error("relay URL has no host", ErrorKind::kInvalidInput);
  // An empty port, as in "host:", keeps the scheme's default.
  if (!port.empty()) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    // p must reach the end of the text, so "80x" is refused although 80 parses.
    if (ec != std::errc() || p != port.data() + port.size() || v == 0 || v > 65535) {
      return Error("relay URL port is out of range", ErrorKind::kInvalidInput);
    }
    t.port = static_cast<uint16_t>(v);
  }
  t.host = std::string(host);
  return t;
}

}  // namespace brv::relay
