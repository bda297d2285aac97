#include "p2p/relay/relay_server.h"

#include <algorithm>
#include <array>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/log.h"
#include "base/random.h"
#include "p2p/relay/client_address_key.h"
#include "p2p/relay/frame_queue.h"
#include "p2p/relay/http_upgrade.h"
#include "p2p/path_messages.h"
#include "p2p/relay/relay_auth.h"
#include "p2p/relay/relay_frames.h"
#include "p2p/socket_addr_asio.h"
#include "runtime/abortable_task.h"

namespace brv::relay {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::string_view kLog = "brivantale::relay";
constexpr size_t kWriteBatch = 64 * 1024;
constexpr std::chrono::milliseconds kAcceptBackOff{50};

std::string short_id(const p2p::EndpointId& id) { return id.to_hex().substr(0, 10); }

Error io_error(std::string_view step, const std::error_code& ec) {
  return Error(fmt::format("{}: {}", step, ec.message()), ErrorKind::kIo);
}

}  // namespace

struct RelayServer::Client {
  Client(const asio::strand<asio::any_io_executor>& s, std::shared_ptr<std::atomic<size_t>> count)
      : out(s), held(std::move(count)) {
    ++*held;
  }
  ~Client() { --*held; }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  std::unique_ptr<StreamChannel> ch;
  std::string address;  // the key it counts under; empty while refusing
  std::optional<p2p::EndpointId> id;
  bool refusing = false;  // over its address's limits: told why, then closed
  bool pending = false;   // counted, not yet authenticated
  uint64_t pending_seq = 0;  // its place among the pending, while pending
  bool authed = false;
  bool closed = false;
  FrameQueue out;
  // Ended when the connection closes, so its sleep does not keep the connection's state (a TLS
  // session among it) until the next deadline.
  std::optional<AbortableTask> watchdog;
  Clock::time_point started, last_rx, last_keep_alive;
  // While pending: when the client last moved its handshake on (its arrival, each TLS handshake
  // message it sent, its upgrade request). The one that stalled longest is the first to make room.
  Clock::time_point last_progress;
  // Shared, since a task's frame may release the server before the client.
  const std::shared_ptr<std::atomic<size_t>> held;
};

RelayServer::RelayServer(asio::any_io_executor ex, RelayServerConfig config)
    : strand_(asio::make_strand(ex)), config_(std::move(config)), acceptor_(strand_), udp_(strand_) {}

RelayServer::~RelayServer() = default;

Result<std::shared_ptr<RelayServer>> RelayServer::start(asio::any_io_executor ex, RelayServerConfig config) {
  std::error_code ec;
  asio::ip::address ip = asio::ip::make_address(config.listen_address, ec);
  if (ec) return Error(fmt::format("invalid listen address \"{}\"", config.listen_address), ErrorKind::kInvalidInput);
  std::shared_ptr<RelayServer> self(new RelayServer(ex, std::move(config)));
  // With port 0 the TCP port is chosen first; a few tries find one whose UDP twin is free as well.
  const int tries = self->config_.port == 0 ? 20 : 1;
  for (int attempt = 0; attempt < tries; ++attempt) {
    std::error_code e;
    self->acceptor_.close(e);
    self->udp_.close(e);
    asio::ip::tcp::endpoint where(ip, self->config_.port);
    self->acceptor_.open(where.protocol(), e);
    if (!e) self->acceptor_.set_option(asio::socket_base::reuse_address(true), e);
    if (!e) self->acceptor_.bind(where, e);
    if (!e) self->acceptor_.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
      ec = e;
      continue;
    }
    uint16_t port = self->acceptor_.local_endpoint().port();
    asio::ip::udp::endpoint uwhere(ip, port);
    self->udp_.open(uwhere.protocol(), e);
    if (!e) self->udp_.bind(uwhere, e);
    if (e) {
      ec = e;
      continue;
    }
    self->port_ = port;
    ec.clear();
    break;
  }
  if (ec) return io_error(fmt::format("binding the relay port on {}", self->config_.listen_address), ec);
  asio::co_spawn(self->strand_, self->accept_loop(), asio::detached);
  asio::co_spawn(self->strand_, self->probe_loop(), asio::detached);
  return self;
}

RelayServerStats RelayServer::stats() const {
  return {client_count_.load(), authenticated_.load(), forwarded_.load(), dropped_.load(), evicted_.load(),
          held_->load()};
}

void RelayServer::stop() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->stopped_) return;
    self->stopped_ = true;
    std::error_code ec;
    self->acceptor_.close(ec);
    self->udp_.close(ec);
    std::vector<std::shared_ptr<Client>> all(self->all_.begin(), self->all_.end());
    for (auto& c : all) self->drop_client(c);
  });
}

asio::awaitable<void> RelayServer::accept_loop() {
  auto self = shared_from_this();
  while (!stopped_) {
    auto [ec, sock] = co_await acceptor_.async_accept(kTuple);
    if (stopped_) break;
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      // Out of descriptors and the like: the connection waits in the backlog while others close;
      // pause briefly instead of spinning, and keep serving.
      if (!accept_failing_) log_warn(kLog, fmt::format("accepting connections failed: {}; retrying", ec.message()));
      accept_failing_ = true;
      co_await config_.clock->sleep_for(kAcceptBackOff);
      continue;
    }
    accept_failing_ = false;
    std::error_code e;
    auto remote = sock.remote_endpoint(e);
    if (e) continue;
    sock.set_option(asio::ip::tcp::no_delay(true), e);
    asio::co_spawn(strand_, serve(std::move(sock), client_address_key(remote.address())), asio::detached);
  }
}

asio::awaitable<void> RelayServer::probe_loop() {
  auto self = shared_from_this();
  std::array<uint8_t, 1500> buf;
  asio::ip::udp::endpoint from;
  while (!stopped_) {
    auto [ec, n] = co_await udp_.async_receive_from(asio::buffer(buf), from, kTuple);
    if (stopped_ || ec == asio::error::operation_aborted) break;
    if (ec) continue;
    auto msg = p2p::decode_path_message(ByteSpan(buf.data(), n));
    if (!msg.ok()) continue;
    const auto* probe = std::get_if<p2p::AddrProbe>(&msg.value());
    if (!probe) continue;
    Bytes reply = p2p::encode_path_message(p2p::AddrReply{probe->tx, p2p::to_socket_addr(from)});
    std::error_code e;
    udp_.send_to(asio::buffer(reply), from, 0, e);
  }
}

RelayServer::Admission RelayServer::admit(const std::shared_ptr<Client>& c, const std::string& address) {
  if (stopped_) return Admission::kClose;
  // An address's own limits come before the global ones, so its excess never takes others' room: an
  // address at a limit makes room from its own handshakes, and is refused once it has none left.
  auto it = per_address_.find(address);
  const AddressLoad load = it == per_address_.end() ? AddressLoad{} : it->second;
  if (load.clients >= config_.max_clients_per_address || load.pending >= config_.max_pending_per_address) {
    std::shared_ptr<Client> oldest = handshake_to_replace(&address);
    if (!oldest) {
      if (refusing_ >= config_.max_refusing) return Admission::kClose;
      c->refusing = true;
      ++refusing_;
      all_.insert(c);
      return Admission::kRefuse;
    }
    replace_handshake(oldest, "handshake closed: a newer connection from its address takes its place");
  }
  if (all_.size() - refusing_ >= config_.max_clients || pending_.size() >= config_.max_pending) {
    std::shared_ptr<Client> oldest = handshake_to_replace(nullptr);
    if (!oldest) return Admission::kClose;
    replace_handshake(oldest, "handshake closed: a newer connection takes its place");
  }
  c->address = address;
  c->pending = true;
  c->pending_seq = next_pending_seq_++;
  pending_.emplace(c->pending_seq, c);
  AddressLoad& mine = per_address_[address];
  ++mine.clients;
  ++mine.pending;
  all_.insert(c);
  client_count_ = all_.size() - refusing_;
  return Admission::kServe;
}

std::shared_ptr<RelayServer::Client> RelayServer::handshake_to_replace(const std::string* address) const {
  // Among the candidates (the address's own, or those of the addresses holding the most), the one
  // whose client moved its handshake on least recently. A flood of new connections then displaces
  // its own stalled members before a login that answers each step at its pace, whatever its age;
  // and a handshake that stalls at any step, however far it got, is displaced in its turn. Oldest
  // first, so a tie goes to the oldest.
  std::shared_ptr<Client> chosen;
  size_t chosen_load = 0;
  for (const auto& [seq, c] : pending_) {
    if (address && c->address != *address) continue;
    const size_t load = address ? 0 : per_address_.at(c->address).pending;
    if (!chosen || load > chosen_load || (load == chosen_load && c->last_progress < chosen->last_progress)) {
      chosen = c;
      chosen_load = load;
    }
  }
  return chosen;
}

void RelayServer::replace_handshake(const std::shared_ptr<Client>& oldest, std::string_view why) {
  log_debug(kLog, why);
  evicted_.fetch_add(1, std::memory_order_relaxed);
  drop_client(oldest);
}

void RelayServer::end_pending(Client& c) {
  if (!c.pending) return;
  c.pending = false;
  pending_.erase(c.pending_seq);
  if (auto it = per_address_.find(c.address); it != per_address_.end()) --it->second.pending;
}

asio::awaitable<void> RelayServer::serve(asio::ip::tcp::socket sock, std::string address) {
  auto self = shared_from_this();
  auto c = std::make_shared<Client>(strand_, held_);
  c->started = c->last_rx = c->last_keep_alive = c->last_progress = config_.clock->now();
  const Admission admission = admit(c, address);
  if (admission == Admission::kClose) {
    log_debug(kLog, "connection refused: server full");
    std::error_code ec;
    sock.close(ec);
    co_return;
  }
  // Over its address's limits the request is still read, so the client learns why it is refused.
  const bool over_limit = admission == Admission::kRefuse;
  if (config_.tls) {
    auto ch = make_tls_server_channel(std::move(sock), config_.tls);
    if (!ch.ok()) {
      drop_client(c);
      co_return;
    }
    c->ch = std::move(ch).value();
  } else {
    c->ch = make_plain_channel(std::move(sock));
  }
  c->watchdog.emplace(strand_, watchdog(c));
  // Raw: the channel lives inside the client.
  c->ch->set_handshake_progress([clock = config_.clock, raw = c.get()] { raw->last_progress = clock->now(); });

  Status st = co_await c->ch->handshake();
  if (!st.ok() || c->closed) {
    drop_client(c);
    co_return;
  }
  auto head = co_await read_http_head(*c->ch);
  if (!head.ok() || c->closed) {
    drop_client(c);
    co_return;
  }
  c->last_progress = config_.clock->now();
  if (over_limit) {
    log_debug(kLog, "connection refused: too many from one address");
    std::string resp = too_many_response();
    (void)co_await c->ch->write_all(as_bytes(resp));
    drop_client(c);
    co_return;
  }
  if (!is_upgrade_request(head.value().head)) {
    std::string page = not_found_response();
    (void)co_await c->ch->write_all(as_bytes(page));
    drop_client(c);
    co_return;
  }
  std::array<uint8_t, kChallengeLen> challenge;
  secure_random_fill(challenge);
  Bytes hello;
  {
    std::string resp = upgrade_response();
    hello.assign(resp.begin(), resp.end());
    // Sized once and filled in place (growing it by insert trips a false -Warray-bounds in GCC 12).
    Bytes payload(1 + challenge.size());
    payload[0] = kProtocolVersion;
    std::copy(challenge.begin(), challenge.end(), payload.begin() + 1);
    Bytes f = encode_frame(FrameType::kServerHello, payload);
    hello.insert(hello.end(), f.begin(), f.end());
  }
  if (!(co_await c->ch->write_all(hello)).ok() || c->closed) {
    drop_client(c);
    co_return;
  }

  FrameReader reader;
  reader.feed(head.value().rest);
  std::array<uint8_t, 16 * 1024> buf;
  for (;;) {
    auto next = reader.next();
    if (!next.ok()) {
      log_debug(kLog, fmt::format("client stream refused: {}", next.error().joined()));
      break;
    }
    if (!next.value()) {
      auto got = co_await c->ch->read_some(buf);
      if (!got.ok() || got.value() == 0 || c->closed) break;
      c->last_rx = config_.clock->now();
      reader.feed(ByteSpan(buf.data(), got.value()));
      continue;
    }
    Frame f = std::move(*next.value());
    if (!c->authed) {
      bool good = f.type == FrameType::kClientAuth && f.payload.size() == 32 + kSignatureLen;
      p2p::EndpointId id;
      if (good) {
        std::copy(f.payload.begin(), f.payload.begin() + 32, id.bytes.begin());
        good = verify_challenge(id, challenge, ByteSpan(f.payload).subspan(32));
      }
      if (!good) {
        static constexpr std::string_view kReason = "authentication failed";
        Bytes refusal = encode_frame(FrameType::kRefused, as_bytes(kReason));
        (void)co_await c->ch->write_all(refusal);
        log_debug(kLog, "client refused: authentication failed");
        break;
      }
      if (auto old = by_id_.find(id); old != by_id_.end()) {
        // The same endpoint reconnected; its previous stream is stale.
        auto prev = old->second;
        drop_client(prev);
      }
      c->id = id;
      c->authed = true;
      end_pending(*c);
      authenticated_.fetch_add(1, std::memory_order_relaxed);
      by_id_[id] = c;
      log_info(kLog, fmt::format("endpoint {} connected", short_id(id)));
      enqueue(*c, encode_frame(FrameType::kAuthOk, {}), false);
      asio::co_spawn(strand_, write_loop(c), asio::detached);
      continue;
    }
    if (f.type == FrameType::kSendPacket) {
      forward(*c, f.payload);
    } else if (f.type != FrameType::kKeepAlive) {
      log_debug(kLog, "client stream refused: unexpected frame");
      break;
    }
  }
  drop_client(c);
}

void RelayServer::forward(Client& from, ByteSpan payload) {
  auto pkt = decode_packet_payload(payload);
  if (!pkt.ok()) return;
  auto it = by_id_.find(pkt.value().peer);
  if (it == by_id_.end()) {
    enqueue(from, encode_frame(FrameType::kPeerGone, pkt.value().peer.bytes), true);
    return;
  }
  enqueue(*it->second, encode_packet_frame(FrameType::kRecvPacket, *from.id, pkt.value().datagram), true);
}

void RelayServer::enqueue(Client& c, Bytes frame, bool droppable) {
  if (c.closed) return;
  if (droppable && (c.out.frames() >= config_.queue_max_packets ||
                    c.out.bytes() + frame.size() > config_.queue_max_bytes)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (droppable) forwarded_.fetch_add(1, std::memory_order_relaxed);
  c.out.push(std::move(frame));
}

asio::awaitable<void> RelayServer::write_loop(std::shared_ptr<Client> c) {
  auto self = shared_from_this();
  co_await c->out.write_to(*c->ch, kWriteBatch);
  drop_client(c);
}

asio::awaitable<void> RelayServer::watchdog(std::shared_ptr<Client> c) {
  auto self = shared_from_this();
  const Clock& clock = *config_.clock;
  while (!c->closed) {
    auto now = clock.now();
    if (!c->authed) {
      if (now - c->started >= config_.handshake_timeout) {
        log_debug(kLog, "client dropped: no authentication in time");
        drop_client(c);
        break;
      }
      co_await clock.sleep_until(c->started + config_.handshake_timeout);
      continue;
    }
    if (now - c->last_rx >= config_.idle_timeout) {
      log_info(kLog, fmt::format("endpoint {} timed out", short_id(*c->id)));
      drop_client(c);
      break;
    }
    if (now - c->last_keep_alive >= config_.keep_alive) {
      c->last_keep_alive = now;
      enqueue(*c, encode_frame(FrameType::kKeepAlive, {}), false);
    }
    co_await clock.sleep_until(std::min(c->last_rx + config_.idle_timeout, c->last_keep_alive + config_.keep_alive));
  }
}

void RelayServer::drop_client(const std::shared_ptr<Client>& c) {
  if (c->closed) return;
  c->closed = true;
  if (c->ch) c->ch->close();
  c->out.close();
  if (c->watchdog) c->watchdog->abort();
  if (c->id) {
    auto it = by_id_.find(*c->id);
    if (it != by_id_.end() && it->second == c) {
      by_id_.erase(it);
      log_info(kLog, fmt::format("endpoint {} left", short_id(*c->id)));
    }
  }
  if (c->refusing) {
    --refusing_;
  } else {
    end_pending(*c);
    if (auto it = per_address_.find(c->address); it != per_address_.end() && --it->second.clients == 0) {
      per_address_.erase(it);
    }
  }
  all_.erase(c);
  client_count_ = all_.size() - refusing_;
}

}  // namespace brv::relay
