#include "ai_bridge/bridge_listener.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <typeinfo>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "ai_bridge/bridge_discovery_file.h"
#include "ai_bridge/bridge_discovery_path.h"
#include "ai_bridge/bridge_line_buffer.h"
#include "ai_bridge/bridge_request_line.h"
#include "base/base32.h"
#include "base/random.h"
#include "runtime/latest_cell.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "viewer/ai_tool_executor.h"

namespace brv {

namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {

// One accepted connection, shared by its task and an eviction on its way.
struct BridgeConnection {
  explicit BridgeConnection(tcp::socket s) : sock(std::move(s)) {}
  tcp::socket sock;
};

// Connections closed to make room are gone only once their own strand has run the close. This many
// may be on their way at once, so that a queue of idle connections drains at the pace of accepting
// rather than of one hand-over between threads per connection.
constexpr size_t kClosingAtOnce = 16;

// The open connections and which of them may be closed to make room: first those answered without
// being served (a refused line, lingering until its client has read the reply), then the oldest that
// have shown nothing valid yet. A connection whose token showed, or whose line is being checked or
// served, keeps its place. Past the cap by at most kClosingAtOnce, which a chosen connection joins
// for good; a newcomer that finds neither room nor a connection to close is not admitted. Any thread;
// never held across a wait.
class ConnectionTable {
 public:
  explicit ConnectionTable(size_t cap) : cap_(cap) {}

  // Whether the accept loop may take a connection now: below the cap, or at it with a connection
  // that can make room.
  bool has_room() const {
    std::lock_guard lock(mu_);
    return open_ - closing_.size() < cap_ ||
           ((!refused_.empty() || !waiting_.empty()) && closing_.size() < kClosingAtOnce);
  }

  struct Admitted {
    uint64_t id;
    std::shared_ptr<BridgeConnection> evict;  // to be closed for the new one, if any
  };

  // Counts `c` as open and waiting for its line. At the cap, the first refused connection, else the
  // oldest still waiting, is moved to the closing ones and handed back to be closed; with neither (or
  // with kClosingAtOnce on their way already) `c` is not admitted. Connections that showed their token
  // since has_room() said yes leave no room: they must not carry a newcomer past the cap.
  std::optional<Admitted> admit(const std::shared_ptr<BridgeConnection>& c) {
    std::lock_guard lock(mu_);
    Admitted out{++last_id_, nullptr};
    if (open_ - closing_.size() >= cap_) {
      if (closing_.size() >= kClosingAtOnce) return std::nullopt;
      bool made_room = false;
      for (auto* from : {&refused_, &waiting_}) {
        if (from->empty()) continue;
        auto first = from->begin();
        out.evict = first->second.lock();
        closing_.insert(first->first);
        from->erase(first);
        made_room = true;
        break;
      }
      if (!made_room) return std::nullopt;
    }
    waiting_.emplace(out.id, c);
    ++open_;
    return out;
  }

  // The connection showed its token or sent its whole line: it keeps its place from now on. False
  // when it was chosen to make room before; it is then to end without a reply.
  bool hold(uint64_t id) {
    std::lock_guard lock(mu_);
    if (closing_.contains(id)) return false;
    waiting_.erase(id);
    return true;
  }

  // The connection was answered without being served: the first to make room.
  void refused(uint64_t id, const std::shared_ptr<BridgeConnection>& c) {
    std::lock_guard lock(mu_);
    if (!closing_.contains(id)) refused_.emplace(id, c);
  }

  AiBridgeHandle::Connections counts() const {
    std::lock_guard lock(mu_);
    return {open_, refused_.size()};
  }

  void closed(uint64_t id) {
    std::lock_guard lock(mu_);
    waiting_.erase(id);
    refused_.erase(id);
    closing_.erase(id);
    --open_;
  }

 private:
  mutable std::mutex mu_;
  const size_t cap_;
  size_t open_ = 0;
  uint64_t last_id_ = 0;
  // By id: oldest first.
  std::map<uint64_t, std::weak_ptr<BridgeConnection>> refused_;
  std::map<uint64_t, std::weak_ptr<BridgeConnection>> waiting_;
  std::set<uint64_t> closing_;
};

}  // namespace

struct AiBridgeHandle::Shared {
  Shared(tcp::acceptor a, size_t max_connections, size_t unverified_line_budget, size_t line_total)
      : acceptor(std::move(a)),
        connections(max_connections),
        room(acceptor.get_executor()),
        unverified(unverified_line_budget),
        lines(line_total) {}
  // Used by the accept loop only; the handle reaches it through a post to its executor.
  tcp::acceptor acceptor;
  // Every connection gets a strand of its own on this executor.
  asio::any_io_executor connections_executor;
  int listen_fd = -1;
  std::string addr;
  std::string token;
  fs::path path;
  std::atomic<bool> stopped{false};
  ConnectionTable connections;
  // Set when a connection closes, for the accept loop waiting at the cap; closed when the bridge stops.
  LatestCell<bool> room;
  UnverifiedLineBudget unverified;
  LineBudget lines;
};

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// A line up to one read's size is checked in place; a longer one on the blocking pool.
constexpr size_t kLineCheckedInPlace = 8192;
constexpr size_t kTokenBytes = 32;
// After the reply the bridge half-closes and reads what the client still sends, so that closing with
// unread input does not reset the connection before the client has read its reply.
constexpr std::chrono::seconds kLingerLimit{2};
// After a failed accept (out of descriptors, say) the client stays in the kernel's queue; the loop
// pauses this long instead of spinning, then goes on serving.
constexpr std::chrono::milliseconds kAcceptBackOff{50};
// The connection cap taken from the descriptor limit.
constexpr size_t kMinConnectionCap = 16;
constexpr size_t kMaxConnectionCap = 1024;

size_t connection_cap_from_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kMaxConnectionCap;
  return std::clamp<size_t>(static_cast<size_t>(lim.rlim_cur / 4), kMinConnectionCap, kMaxConnectionCap);
}

struct LineRead {
  enum class Kind { kLine, kRefused, kNothing } kind = Kind::kNothing;
  std::string_view line;  // kLine: in the reader's chunk or its buffer
  AiToolResponse refusal;  // kRefused

  static LineRead whole(std::string_view line) { return {Kind::kLine, line, {}}; }
  static LineRead refused(AiToolResponse reply) { return {Kind::kRefused, {}, std::move(reply)}; }
};

// Reads one request line through a chunk of its own. A line that comes whole in the first read is
// used from the chunk; anything longer goes to a buffer on the listener's budget, and its start is
// looked at for the token as it grows: the right token frees the line from the budget and keeps the
// connection's place (`hold`, false once the connection was chosen to make room); past
// kBridgeWholeReadBeforeToken a start that cannot show it refuses the line before the rest is read.
class LineReader {
 public:
  LineReader(UnverifiedLineBudget& budget, LineBudget& total, std::string_view token, std::function<bool()> hold)
      : budget_(budget), total_(total), spilled_(budget, total), token_(token), hold_(std::move(hold)) {}

  asio::awaitable<LineRead> read(tcp::socket& sock) {
    for (;;) {
      auto [ec, n] = co_await sock.async_read_some(asio::buffer(chunk_), kTuple);
      if (ec) {
        // A last line without its line feed counts; anything else read so far does not.
        if (ec == asio::error::eof && spilled_.size() > 0) co_return LineRead::whole(spilled_.view());
        co_return LineRead{};
      }
      const std::string_view got(chunk_.data(), n);
      const size_t feed = got.find('\n');
      // Anything after the first line is discarded.
      const std::string_view part = feed == std::string_view::npos ? got : got.substr(0, feed + 1);
      if (spilled_.size() + part.size() > kMaxBridgeRequestLine) {
        co_return LineRead::refused(bridge_line_too_long_reply());
      }
      if (feed != std::string_view::npos && spilled_.size() == 0) co_return LineRead::whole(part);
      std::string_view rest = part;
      while (!rest.empty()) {
        // The uncharged start is looked at before anything is charged: a token within it frees the
        // line however full the budget is.
        const size_t start_left =
            shown_ ? 0 : BridgeLineBuffer::kUncharged - std::min(spilled_.size(), BridgeLineBuffer::kUncharged);
        const bool in_start = start_left > 0;
        const size_t take = in_start ? std::min(rest.size(), start_left) : rest.size();
        switch (spilled_.append(rest.substr(0, take))) {
          case BridgeLineBuffer::Append::kDone: break;
          case BridgeLineBuffer::Append::kOverShare:
            co_return LineRead::refused(bridge_line_too_long_without_token_reply(budget_.share()));
          case BridgeLineBuffer::Append::kOverBudget:
            co_return LineRead::refused(bridge_unchecked_lines_full_reply(budget_.limit()));
          case BridgeLineBuffer::Append::kOverTotal:
            co_return LineRead::refused(bridge_lines_in_flight_full_reply(total_.limit()));
        }
        rest.remove_prefix(take);
        const bool start_filled = in_start && spilled_.size() == BridgeLineBuffer::kUncharged;
        if (std::optional<LineRead> decided = look_at_start(/*now=*/start_filled)) {
          co_return std::move(*decided);
        }
      }
      if (feed != std::string_view::npos) co_return LineRead::whole(spilled_.view());
    }
  }

  // Gives the buffer's memory back; a line read before is gone.
  void release() { spilled_.release(); }

 private:
  // Each look reads the start again, so looks are spaced by doubling sizes (a client sending a byte
  // at a time costs no more than one that sends at once), besides one at the end of the uncharged
  // start (`now`) and a last one once the line has passed kBridgeWholeReadBeforeToken. Returns what
  // ends the read, if anything does.
  std::optional<LineRead> look_at_start(bool now) {
    const size_t size = spilled_.size();
    const bool last_look = size > kBridgeWholeReadBeforeToken;
    if (looks_over_ || (size < 2 * looked_at_ && !last_look && !now)) return std::nullopt;
    looked_at_ = size;
    looks_over_ = last_look;
    BridgeLineStart start = check_bridge_line_start(spilled_.view(), token_);
    if (start.right_token) {
      looks_over_ = true;
      shown_ = true;
      spilled_.verified();
      if (!hold_()) return LineRead{};
    } else if (looks_over_ && start.refusal) {
      return LineRead::refused(std::move(*start.refusal));
    }
    return std::nullopt;
  }

  UnverifiedLineBudget& budget_;
  LineBudget& total_;
  std::array<char, 8192> chunk_;
  BridgeLineBuffer spilled_;
  std::string_view token_;
  std::function<bool()> hold_;
  size_t looked_at_ = 0;
  bool looks_over_ = false;
  bool shown_ = false;
};

asio::awaitable<void> drain(tcp::socket& sock) {
  char buf[8192];
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), kTuple);
    if (ec) co_return;
  }
}

using Shared = AiBridgeHandle::Shared;

// Checks a line longer than one read on the blocking pool, when there is one: reading a long line
// whole can take a while, and the other connections' tasks need the runtime's workers meanwhile.
asio::awaitable<BridgeLineOutcome> check_line(std::string_view line, const std::string& token,
                                              asio::thread_pool* blocking_pool) {
  if (blocking_pool == nullptr || line.size() <= kLineCheckedInPlace) co_return check_bridge_request_line(line, token);
  auto check = [line, &token] { return check_bridge_request_line(line, token); };
  co_return co_await run_blocking(*blocking_pool, std::move(check));
}

// One request and its reply. `shared` belongs to the caller's frame.
asio::awaitable<void> serve_connection(Shared& shared, const std::shared_ptr<BridgeConnection>& conn, uint64_t id,
                                       ViewerSession session, asio::thread_pool* blocking_pool) {
  tcp::socket& sock = conn->sock;
  LineReader reader(shared.unverified, shared.lines, shared.token,
                    [&shared, id] { return shared.connections.hold(id); });
  Result<LineRead> read = co_await with_timeout(reader.read(sock), kBridgeLineTimeout, session.clock());
  if (!read.ok() || read->kind == LineRead::Kind::kNothing) co_return;
  // Chosen to make room before the line was in: it goes without a reply.
  if (!shared.connections.hold(id)) co_return;

  AiToolResponse reply;
  bool served = false;
  if (read->kind == LineRead::Kind::kRefused) {
    reader.release();
    reply = std::move(read->refusal);
  } else {
    BridgeLineOutcome outcome = co_await check_line(read->line, shared.token, blocking_pool);
    reader.release();
    if (std::holds_alternative<BridgeLineDropped>(outcome)) co_return;
    if (auto* answer = std::get_if<AiToolResponse>(&outcome)) {
      reply = std::move(*answer);
    } else {
      served = true;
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
  if (!served) shared.connections.refused(id, conn);
  (void)co_await with_timeout(drain(sock), kLingerLimit);
}

asio::awaitable<void> run_connection(std::shared_ptr<Shared> shared, std::shared_ptr<BridgeConnection> conn,
                                     uint64_t id, ViewerSession session, asio::thread_pool* blocking_pool) {
  co_await serve_connection(*shared, conn, id, std::move(session), blocking_pool);
  std::error_code ignored;
  conn->sock.close(ignored);
  shared->connections.closed(id);
  shared->room.set(true);
}

// Closes `c` on its own strand; the table has already taken its place away, so whatever step it is
// at, it ends without serving anything.
void evict(const std::shared_ptr<BridgeConnection>& c) {
  asio::post(c->sock.get_executor(), [weak = std::weak_ptr<BridgeConnection>(c)] {
    std::shared_ptr<BridgeConnection> conn = weak.lock();
    if (!conn) return;
    std::error_code ignored;
    conn->sock.close(ignored);
  });
}

asio::awaitable<void> accept_loop(std::shared_ptr<Shared> shared, ViewerSession session,
                                  asio::thread_pool* blocking_pool) {
  for (;;) {
    // At the cap with every connection past its line: wait for one to close.
    while (!shared->connections.has_room()) {
      std::optional<bool> woken = co_await shared->room.next();
      if (!woken) co_return;
    }
    auto connection_executor = asio::make_strand(shared->connections_executor);
    auto [ec, sock] = co_await shared->acceptor.async_accept(connection_executor, kTuple);
    if (shared->stopped.load()) co_return;
    if (ec) {
      co_await session.clock().sleep_for(kAcceptBackOff);
      continue;
    }
    auto conn = std::make_shared<BridgeConnection>(std::move(sock));
    std::optional<ConnectionTable::Admitted> admitted;
    // The places went to connections that showed their token between the look and the accept: the
    // newcomer waits, unread, for one to close, as it would have in the queue.
    while (!(admitted = shared->connections.admit(conn))) {
      std::optional<bool> woken = co_await shared->room.next();
      if (!woken) co_return;
    }
    if (admitted->evict) evict(admitted->evict);
    asio::co_spawn(connection_executor, run_connection(shared, std::move(conn), admitted->id, session, blocking_pool),
                   asio::detached);
  }
}

Error os_error(const std::error_code& ec) { return Error(ec.message(), ErrorKind::kIo); }

// The runtime's own executor under the caller's strand: strands made on the caller's executor would
// all run inside the caller's one strand, so every connection would wait for every other.
// (This asio's target() does not check the type: target_type() does.)
asio::any_io_executor beneath_strands(asio::any_io_executor ex) {
  using OuterStrand = asio::strand<asio::any_io_executor>;
  using InnerStrand = asio::strand<asio::io_context::executor_type>;
  for (;;) {
    asio::any_io_executor inner;
    if (ex.target_type() == typeid(OuterStrand)) {
      inner = ex.target<OuterStrand>()->get_inner_executor();
    } else if (ex.target_type() == typeid(InnerStrand)) {
      inner = ex.target<InnerStrand>()->get_inner_executor();
    } else {
      return ex;
    }
    ex = std::move(inner);
  }
}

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
size_t AiBridgeHandle::unverified_line_bytes() const { return shared_->unverified.in_use(); }
size_t AiBridgeHandle::line_bytes() const { return shared_->lines.in_use(); }
AiBridgeHandle::Connections AiBridgeHandle::connections() const { return shared_->connections.counts(); }

void AiBridgeHandle::stop() {
  if (!shared_) return;
  shared_->stopped.store(true);
  // Shutting the listening socket down refuses new connections at once, from any thread; the close
  // itself belongs on the acceptor's executor, where it also ends a pending accept.
  ::shutdown(shared_->listen_fd, SHUT_RDWR);
  asio::post(shared_->acceptor.get_executor(), [shared = shared_] {
    std::error_code ignored;
    shared->acceptor.close(ignored);
  });
  shared_->room.close();
  remove_bridge_discovery_if_ours(shared_->path, shared_->token);
  shared_.reset();
}

asio::awaitable<Result<AiBridgeHandle>> start_ai_bridge_listener(ViewerSession session, AiBridgeOptions options) {
  const asio::any_io_executor base = beneath_strands(co_await asio::this_coro::executor);
  auto executor = asio::make_strand(base);
  tcp::acceptor acceptor(executor);
  const tcp::endpoint wanted(asio::ip::address_v4::loopback(), 0);
  std::error_code ec;
  if (acceptor.open(wanted.protocol(), ec) || acceptor.bind(wanted, ec) ||
      acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    co_return os_error(ec).context("failed to bind local AI bridge");
  }
  tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) co_return os_error(ec);

  const size_t max_connections =
      options.max_connections != 0 ? options.max_connections : connection_cap_from_descriptor_limit();
  auto shared = std::make_shared<AiBridgeHandle::Shared>(std::move(acceptor), max_connections,
                                                         options.unverified_line_budget, options.line_total);
  shared->listen_fd = shared->acceptor.native_handle();
  shared->connections_executor = base;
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
