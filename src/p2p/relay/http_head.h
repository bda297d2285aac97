// The HTTP/1.1 upgrade that opens a relay stream, so a relay sits behind an ordinary http(s) URL:
// the client asks "GET /relay" with "Upgrade: brivantale-relay"; the server answers 101 and both
// switch to relay frames. Any other request gets a short plain-text page. Pure: reading from a
// stream is in http_upgrade.h.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace brv::relay {

inline constexpr size_t kMaxHttpHead = 4096;
inline constexpr std::string_view kUpgradeToken = "brivantale-relay";

struct HttpHead {
  std::string head;  // up to and including the blank line
  Bytes rest;        // bytes that followed it
};

// Collects an HTTP head from bytes that arrive in any pieces.
class HttpHeadReader {
 public:
  // Adds bytes: true once the blank line that ends the head has arrived (take() then gives it), an
  // error once kMaxHttpHead bytes came without one. Nothing may be fed after either.
  Result<bool> feed(ByteSpan bytes);
  HttpHead take();

 private:
  std::string buf_;
  size_t end_ = 0;  // just past the blank line, once found
};

std::string upgrade_request(std::string_view host);
// True for "GET /relay HTTP/1.1" with an Upgrade header naming the relay protocol.
bool is_upgrade_request(std::string_view head);
std::string upgrade_response();
bool is_upgrade_response(std::string_view head);
std::string not_found_response();
// The refusal of a connection over the per-address limit.
std::string too_many_response();
bool is_too_many_response(std::string_view head);

}  // namespace brv::relay
