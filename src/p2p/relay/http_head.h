// The HTTP/1.1 upgrade that opens a relay stream, so a relay sits behind an ordinary http(s) URL:
// the client asks "GET /relay" with "Upgrade: brivantale-relay"; the server answers 101 and both
// switch to relay frames. Any other request gets a short plain-text page.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "p2p/relay/stream_channel.h"

namespace brv::relay {

inline constexpr size_t kMaxHttpHead = 4096;
inline constexpr std::string_view kUpgradeToken = "brivantale-relay";

struct HttpHead {
  std::string head;  // up to and including the blank line
  Bytes rest;        // bytes that followed it
};

// Reads up to the blank line that ends an HTTP head; refuses heads over kMaxHttpHead.
asio::awaitable<Result<HttpHead>> read_http_head(StreamChannel& ch);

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
