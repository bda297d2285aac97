#include "p2p/relay/http_upgrade.h"

namespace brv::relay {

// (<array> comes before asio in the header: asio picks its allocator from the standard library's
// configuration, and every file must agree on it.)
asio::awaitable<Result<HttpHead>> read_http_head(StreamChannel& ch) {
  HttpHeadReader reader;
  std::array<uint8_t, 1024> chunk;
  for (;;) {
    auto got = co_await ch.read_some(chunk);
    if (!got.ok()) co_return std::move(got).error();
    if (got.value() == 0) co_return Error("relay stream ended during the HTTP upgrade", ErrorKind::kClosed);
    auto done = reader.feed(ByteSpan(chunk.data(), got.value()));
    if (!done.ok()) co_return std::move(done).error();
    if (done.value()) co_return reader.take();
  }
}

}  // namespace brv::relay
