/*
 * Carries one tool request to the viewer and brings back its answer as a result value. The
 * discovery file supplies the address, token and pid; the address must be loopback and the pid
 * must pass the viewer check before a socket is opened. Only then is the token sent, in one JSON
 * line, and one reply line read under a byte limit. Failures before the connection stands gain a
 * context naming the file or address, except a malformed discovery file, whose parse error goes up
 * unchanged.
 */
#include "ai_bridge/bridge_client.h"

#include <charconv>
#include <optional>
#include <string>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "ai_bridge/bridge_discovery_file.h"
#include "ai_bridge/bridge_discovery_path.h"
#include "base/utf8.h"

namespace brv {
namespace {

// Makes asio hand back the error code as a tuple element instead of throwing, so each failure
// below can become an Error.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// A numeric "IP:port" ("127.0.0.1:40123", "[::1]:40123") whose IP is a loopback address. A discovery
// file is only trusted so far: anything else could send the token and the typed text elsewhere.
std::optional<asio::ip::tcp::endpoint> loopback_endpoint(std::string_view addr) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:40123"
  // splits into "[::1]" and "40123".
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  std::string_view port_text = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end check rejects trailing characters such as "80x"; a value beyond 16 bits, such as
  // 99999, sets ec.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty()) {
    return std::nullopt;
  }
  std::error_code parse_error;
  // Only numeric addresses parse, so "localhost" is refused without a name lookup.
  asio::ip::address ip = asio::ip::make_address(std::string(host), parse_error);
  if (parse_error || !ip.is_loopback()) return std::nullopt;
  return asio::ip::tcp::endpoint(ip, port);
}

Error io_error(const std::error_code& ec) { return Error(ec.message(), ErrorKind::kIo); }

}  // namespace

Error bridge_session_missing_context(Error error, const std::filesystem::path& path) {
  return std::move(error).context(fmt::format(
      "No active Brivantale viewer session found (expected {}). Connect to a remote screen first.",
      path.string()));
}

Error bridge_session_stale_context(Error error, const std::filesystem::path& path) {
  return std::move(error).context(fmt::format(
      "No active Brivantale viewer session: the session file {} is stale (its viewer is gone).", path.string()));
}

Error bridge_connect_context(Error error, std::string_view addr) {
  return std::move(error).context(fmt::format("failed to connect to Brivantale AI bridge at {}", addr));
}

asio::awaitable<Result<AiToolResponse>> bridge_request(AiToolRequest request) {
  co_return co_await bridge_request_via(bridge_discovery_path(), std::move(request));
}

// The path and request are taken by value so that they live in the coroutine frame across
// suspensions; references could dangle.
asio::awaitable<Result<AiToolResponse>> bridge_request_via(std::filesystem::path discovery_path,
                                                           AiToolRequest request,
                                                           BridgeClientLimits limits) {
  Result<BridgeDiscoveryText> file = read_bridge_discovery(discovery_path);
  if (!file.ok()) co_return bridge_session_missing_context(std::move(file).error(), discovery_path);
  BRV_CO_TRY(BridgeDiscovery discovery, bridge_discovery_from_json(file->text));

  std::optional<asio::ip::tcp::endpoint> target = loopback_endpoint(discovery.addr);
  if (!target) {
    Error refused(fmt::format("refusing non-loopback bridge address {}", discovery.addr), ErrorKind::kRefused);
    co_return bridge_connect_context(std::move(refused), discovery.addr);
  }
  // A file whose viewer is gone is no session, whoever listens on its port now.
  if (Status alive = check_bridge_viewer_process(discovery.pid, file->written); !alive.ok()) {
    co_return bridge_session_stale_context(std::move(alive).error(), discovery_path);
  }
  asio::ip::tcp::socket sock(co_await asio::this_coro::executor);
  auto [connect_ec] = co_await sock.async_connect(*target, kTuple);
  if (connect_ec) co_return bridge_connect_context(io_error(connect_ec), discovery.addr);

  BridgeEnvelope envelope{std::move(discovery.token), std::move(request)};
  std::string line = bridge_envelope_to_json(envelope);
  // The line feed ends the request for the reader on the other side, as the socket stays open for
  // the reply.
  line.push_back('\n');
  auto [write_ec, written] = co_await asio::async_write(sock, asio::buffer(line), kTuple);
  if (write_ec) co_return io_error(write_ec);

  std::string reply;
  auto [read_ec, line_end] =
      co_await asio::async_read_until(sock, asio::dynamic_buffer(reply, limits.max_reply_bytes), '\n', kTuple);
  // asio reports not_found when the buffer reaches its limit without a line feed: with a limit of
  // 64, a reply of 100 'x' ends here.
  if (read_ec == asio::error::not_found) {
    co_return Error(fmt::format("Brivantale AI bridge reply exceeds {} bytes", limits.max_reply_bytes),
                    ErrorKind::kTooLarge);
  }
  if (read_ec && read_ec != asio::error::eof) co_return io_error(read_ec);
  if (read_ec == asio::error::eof) {
    // A last line without its line feed still counts.
    if (reply.empty()) co_return Error("Brivantale AI bridge closed connection", ErrorKind::kClosed);
    // On an error the returned length is 0, so without this the resize below would discard the
    // text received before the close.
    line_end = reply.size();
  }
  // The read may have taken in bytes past the line feed; they are cut off here, before the UTF-8
  // check and the parser can see them. The line feed itself stays, as JSON whitespace.
  reply.resize(line_end);
  if (!is_valid_utf8(reply)) co_return Error("stream did not contain valid UTF-8", ErrorKind::kInvalidInput);
  co_return ai_tool_response_from_json(reply);
}

}  // namespace brv
