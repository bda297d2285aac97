// Reading the HTTP head that opens a relay stream (see http_head.h for the upgrade itself).
#pragma once

#include <array>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "p2p/relay/http_head.h"
#include "p2p/relay/stream_channel.h"

namespace brv::relay {

// Reads up to the blank line that ends an HTTP head; refuses heads over kMaxHttpHead.
asio::awaitable<Result<HttpHead>> read_http_head(StreamChannel& ch);

}  // namespace brv::relay
