/*
 * Checks a relay URL from left to right: length and characters first, then scheme, host and port,
 * and the first failed check returns its own kInvalidInput error. The pieces are views used only
 * for checking; the input text itself is stored, so two spellings of one address compare unequal.
 * Path, query and fragment get no check beyond length and characters.
 */
#include "p2p/relay_url.h"

#include <fmt/format.h>

namespace brv::p2p {
namespace {

constexpr size_t kMaxRelayUrl = 1024;

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == ':' || c == '[' || c == ']';
}

}  // namespace

Result<RelayUrl> RelayUrl::parse(std::string_view text) {
  if (text.size() > kMaxRelayUrl) {
    return Error(fmt::format("relay URL is longer than {} bytes", kMaxRelayUrl), ErrorKind::kInvalidInput);
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      return Error("relay URL contains white space, control or non-ASCII characters",
                   ErrorKind::kInvalidInput);
    }
  }
  std::string_view rest;
  if (text.substr(0, 7) == "http://") {
    rest = text.substr(7);
  } else if (text.substr(0, 8) == "https://") {
    rest = text.substr(8);
  } else {
    return Error("relay URL must start with http:// or https://", ErrorKind::kInvalidInput);
  }
  // Without a delimiter the search gives npos and substr takes everything that is left.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return Error("relay URL must not carry user information", ErrorKind::kInvalidInput);
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets come first because an IPv6 address has colons of its own: "[::1]:443" gives host
  // "[::1]" and port "443".
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("relay URL has an unclosed IPv6 host", ErrorKind::kInvalidInput);
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("relay URL has a malformed host", ErrorKind::kInvalidInput);
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return Error("relay URL has no host", ErrorKind::kInvalidInput);
  for (char c : host) {
    if (!is_host_char(c)) return Error("relay URL has a malformed host", ErrorKind::kInvalidInput);
  }
  // Both "host" and "host:" leave port empty, so the colon itself has to be looked for.
  if (authority.find(':') != std::string_view::npos && host.front() != '[' && port.empty()) {
    return Error("relay URL has an empty port", ErrorKind::kInvalidInput);
  }
  if (!port.empty()) {
    // Five digits keep value at or below 99999, so the sum below cannot overflow.
    if (port.size() > 5) return Error("relay URL port is out of range", ErrorKind::kInvalidInput);
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return Error("relay URL port is not a number", ErrorKind::kInvalidInput);
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return Error("relay URL port is out of range", ErrorKind::kInvalidInput);
  }
  return RelayUrl(std::string(text));
}

}  // namespace brv::p2p
