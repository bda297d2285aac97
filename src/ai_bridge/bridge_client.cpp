#include "ai_bridge/bridge_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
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

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// A numeric "IP:port" ("127.0.0.1:40123", "[::1]:40123") whose IP is a loopback address. A discovery
// file is only trusted so far: anything else could send the token and the typed text elsewhere.
std::optional<asio::ip::tcp::endpoint> loopback_endpoint(std::string_view addr) {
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
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty()) {
    return std::nullopt;
  }
  std::error_code parse_error;
  asio::ip::address ip = asio::ip::make_address(std::string(host), parse_error);
  if (parse_error || !ip.is_loopback()) return std::nullopt;
  return asio::ip::tcp::endpoint(ip, port);
}

Error io_error(const std::error_code& ec) { return Error(ec.message(), ErrorKind::kIo); }

// The target of a /proc/.../exe link without the " (deleted)" the kernel appends once the file is
// gone; nothing when the link cannot be read.
std::optional<std::string> executable_path(const std::string& link, bool& deleted) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  deleted = target.ends_with(kDeleted);
  if (deleted) target.resize(target.size() - kDeleted.size());
  return target;
}

Status check_same_program(uint32_t pid) {
  const Error other(fmt::format("viewer process {} runs a different program", pid), ErrorKind::kRefused);
  const std::string theirs_link = fmt::format("/proc/{}/exe", pid);
  struct stat theirs {};
  if (::stat(theirs_link.c_str(), &theirs) != 0) {
    const int err = errno;
    if (err != ENOENT) {
      return Error(fmt::format("cannot look at the program of viewer process {}: {}", pid, std::strerror(err)),
                   ErrorKind::kIo);
    }
    // A process without an executable (a kernel thread) is none of ours; one that ended since is gone.
    if (::access(fmt::format("/proc/{}", pid).c_str(), F_OK) == 0) return other;
    return Error(fmt::format("viewer process {} no longer runs", pid), ErrorKind::kNotFound);
  }
  struct stat ours {};
  if (::stat("/proc/self/exe", &ours) != 0) {
    return Error(fmt::format("cannot look at this program: {}", std::strerror(errno)), ErrorKind::kIo);
  }
  if (theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino) return ok_status();
  bool theirs_deleted = false, ours_deleted = false;
  const std::optional<std::string> theirs_path = executable_path(theirs_link, theirs_deleted);
  const std::optional<std::string> ours_path = executable_path("/proc/self/exe", ours_deleted);
  if ((theirs_deleted || ours_deleted) && theirs_path && theirs_path == ours_path) return ok_status();
  return other;
}

}  // namespace

Status check_bridge_viewer(uint32_t pid) {
  BRV_CHECK(check_bridge_viewer_process(pid));
  return check_same_program(pid);
}

Error bridge_session_missing_context(Error error, const std::filesystem::path& path) {
  return std::move(error).context(fmt::format(
      "No active Brivantale viewer session found (expected {}). Connect to a remote screen first.",
      path.string()));
}

Error bridge_connect_context(Error error, std::string_view addr) {
  return std::move(error).context(fmt::format("failed to connect to Brivantale AI bridge at {}", addr));
}

asio::awaitable<Result<AiToolResponse>> bridge_request(AiToolRequest request) {
  co_return co_await bridge_request_via(bridge_discovery_path(), std::move(request));
}

asio::awaitable<Result<AiToolResponse>> bridge_request_via(std::filesystem::path discovery_path,
                                                           AiToolRequest request,
                                                           BridgeClientLimits limits) {
  Result<std::string> text = read_bridge_discovery_text(discovery_path);
  if (!text.ok()) co_return bridge_session_missing_context(std::move(text).error(), discovery_path);
  BRV_CO_TRY(BridgeDiscovery discovery, bridge_discovery_from_json(*text));

  std::optional<asio::ip::tcp::endpoint> target = loopback_endpoint(discovery.addr);
  if (!target) {
    Error refused(fmt::format("refusing non-loopback bridge address {}", discovery.addr), ErrorKind::kRefused);
    co_return bridge_connect_context(std::move(refused), discovery.addr);
  }
  // A file whose viewer is gone is no session, whoever listens on its port now.
  if (Status alive = check_bridge_viewer(discovery.pid); !alive.ok()) {
    co_return bridge_session_missing_context(std::move(alive).error(), discovery_path);
  }
  asio::ip::tcp::socket sock(co_await asio::this_coro::executor);
  auto [connect_ec] = co_await sock.async_connect(*target, kTuple);
  if (connect_ec) co_return bridge_connect_context(io_error(connect_ec), discovery.addr);

  BridgeEnvelope envelope{std::move(discovery.token), std::move(request)};
  std::string line = bridge_envelope_to_json(envelope);
  line.push_back('\n');
  auto [write_ec, written] = co_await asio::async_write(sock, asio::buffer(line), kTuple);
  if (write_ec) co_return io_error(write_ec);

  std::string reply;
  auto [read_ec, line_end] =
      co_await asio::async_read_until(sock, asio::dynamic_buffer(reply, limits.max_reply_bytes), '\n', kTuple);
  if (read_ec == asio::error::not_found) {
    co_return Error(fmt::format("Brivantale AI bridge reply exceeds {} bytes", limits.max_reply_bytes),
                    ErrorKind::kTooLarge);
  }
  if (read_ec && read_ec != asio::error::eof) co_return io_error(read_ec);
  if (read_ec == asio::error::eof) {
    // A last line without its line feed still counts.
    if (reply.empty()) co_return Error("Brivantale AI bridge closed connection", ErrorKind::kClosed);
    line_end = reply.size();
  }
  reply.resize(line_end);
  if (!is_valid_utf8(reply)) co_return Error("stream did not contain valid UTF-8", ErrorKind::kInvalidInput);
  co_return ai_tool_response_from_json(reply);
}

}  // namespace brv
