#include "ai_bridge/bridge_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "ai_bridge/bridge_discovery_file.h"
#include "ai_bridge/bridge_discovery_path.h"
#include "ai_bridge/bridge_request_line.h"
#include "base/base32.h"
#include "base/random.h"
#include "runtime/timeout.h"
#include "viewer/ai_tool_executor.h"

namespace brv {

namespace fs = std::filesystem;
using asio::ip::tcp;

struct AiBridgeHandle::Shared {
  explicit Shared(tcp::acceptor a) : acceptor(std::move(a)) {}
  // Used by the accept loop only; the handle reaches it through a post to its executor.
  tcp::acceptor acceptor;
  int listen_fd = -1;
  std::string addr;
  std::string token;
  fs::path path;
};

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr size_t kTokenBytes = 32;
// After the reply the bridge half-closes and reads what the client still sends, so that closing with
// unread input does not reset the connection before the client has read its reply.
constexpr std::chrono::seconds kLingerLimit{2};

struct LineRead {
  enum class Kind { kLine, kTooLong, kNothing } kind = Kind::kNothing;
  std::string line;
};

asio::awaitable<LineRead> read_request_line(tcp::socket& sock) {
  LineRead out;
  auto [ec, n] = co_await asio::async_read_until(sock, asio::dynamic_buffer(out.line, kMaxBridgeRequestLine),
                                                 '\n', kTuple);
  if (!ec) {
    out.line.resize(n);  // anything after the first line is discarded
    out.kind = LineRead::Kind::kLine;
  } else if (ec == asio::error::not_found) {
    out.kind = LineRead::Kind::kTooLong;
  } else if (ec == asio::error::eof && !out.line.empty()) {
    out.kind = LineRead::Kind::kLine;  // a last line without its line feed
  }
  co_return out;
}

asio::awaitable<void> drain(tcp::socket& sock) {
  char buf[8192];
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return;
  }
}

asio::awaitable<void> serve_connection(tcp::socket sock, ViewerSession session, std::string token,
                                       asio::thread_pool* blocking_pool) {
  Result<LineRead> read = co_await with_timeout(read_request_line(sock), kBridgeLineTimeout, session.clock());
  if (!read.ok() || read->kind == LineRead::Kind::kNothing) co_return;

  AiToolResponse reply;
  if (read->kind == LineRead::Kind::kTooLong) {
    reply = bridge_line_too_long_reply();
  } else {
    BridgeLineOutcome outcome = check_bridge_request_line(read->line, token);
    read->line = {};
    if (std::holds_alternative<BridgeLineDropped>(outcome)) co_return;
    if (auto* answer = std::get_if<AiToolResponse>(&outcome)) {
      reply = std::move(*answer);
    } else {
      AiToolOptions tool_options{blocking_pool};
      Result<AiToolOutput> done = co_await viewer_execute_ai_tool(
          std::move(session), std::get<AiToolRequest>(std::move(outcome)), tool_options);
      reply = ai_tool_response_of(done);
    }
  }

  std::string bytes = ai_tool_response_to_json(reply);
  bytes.push_back('\n');
  auto [write_ec, written] = co_await asio::async_write(sock, asio::buffer(bytes), kTuple);
  if (write_ec) co_return;
  std::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
  (void)co_await with_timeout(drain(sock), kLingerLimit);
}

asio::awaitable<void> accept_loop(std::shared_ptr<AiBridgeHandle::Shared> shared, ViewerSession session,
                                  asio::thread_pool* blocking_pool) {
  for (;;) {
    auto connection_executor = asio::make_strand(shared->acceptor.get_executor());
    auto [ec, sock] = co_await shared->acceptor.async_accept(connection_executor, kTuple);
    // An accept error ends the loop; the discovery file stays until the handle goes.
    if (ec) co_return;
    asio::co_spawn(connection_executor, serve_connection(std::move(sock), session, shared->token, blocking_pool),
                   asio::detached);
  }
}

Error os_error(const std::error_code& ec) { return Error(ec.message(), ErrorKind::kIo); }

}  // namespace

AiBridgeHandle::AiBridgeHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

AiBridgeHandle::~AiBridgeHandle() { stop(); }

AiBridgeHandle& AiBridgeHandle::operator=(AiBridgeHandle&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

const std::string& AiBridgeHandle::addr() const { return shared_->addr; }
const std::string& AiBridgeHandle::token() const { return shared_->token; }
const fs::path& AiBridgeHandle::path() const { return shared_->path; }

void AiBridgeHandle::stop() {
  if (!shared_) return;
  // Shutting the listening socket down refuses new connections at once, from any thread; the close
  // itself belongs on the acceptor's executor, where it also ends a pending accept.
  ::shutdown(shared_->listen_fd, SHUT_RDWR);
  asio::post(shared_->acceptor.get_executor(), [shared = shared_] {
    std::error_code ignored;
    shared->acceptor.close(ignored);
  });
  remove_bridge_discovery_if_ours(shared_->path, shared_->token);
  shared_.reset();
}

asio::awaitable<Result<AiBridgeHandle>> start_ai_bridge_listener(ViewerSession session, AiBridgeOptions options) {
  auto executor = asio::make_strand(co_await asio::this_coro::executor);
  tcp::acceptor acceptor(executor);
  const tcp::endpoint wanted(asio::ip::address_v4::loopback(), 0);
  std::error_code ec;
  if (acceptor.open(wanted.protocol(), ec) || acceptor.bind(wanted, ec) ||
      acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    co_return os_error(ec).context("failed to bind local AI bridge");
  }
  tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) co_return os_error(ec);

  auto shared = std::make_shared<AiBridgeHandle::Shared>(std::move(acceptor));
  shared->listen_fd = shared->acceptor.native_handle();
  shared->addr = fmt::format("127.0.0.1:{}", bound.port());
  shared->token = base32_encode(secure_random_bytes(kTokenBytes));

  DiscoveryWriteOptions write_options;
  if (options.discovery_path) {
    shared->path = *options.discovery_path;
  } else {
    BridgePathInputs inputs = bridge_path_inputs_from_environment();
    shared->path = bridge_discovery_path_for(inputs);
    write_options.shared_folder = bridge_path_is_temp_fallback(inputs);
  }
  const BridgeDiscovery discovery{shared->addr, shared->token, static_cast<uint32_t>(::getpid())};
  BRV_CO_CHECK(write_bridge_discovery(shared->path, bridge_discovery_to_json_pretty(discovery), write_options));

  asio::co_spawn(executor, accept_loop(shared, std::move(session), options.blocking_pool), asio::detached);
  co_return AiBridgeHandle(std::move(shared));
}

}  // namespace brv
