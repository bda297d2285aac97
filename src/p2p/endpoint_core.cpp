#include "p2p/endpoint_core.h"

#include "p2p/socket_addr_asio.h"

#include <algorithm>
#include <cstring>

#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/ip/v6_only.hpp>
#include <fmt/format.h>
#include <gnutls/crypto.h>

#include "p2p/local_addresses.h"
#include "p2p/path_messages.h"
#include "p2p/relay/relay_auth.h"

namespace brv::p2p {
namespace {

constexpr int kSocketBuffer = 4 << 20;
constexpr auto kCloseBound = std::chrono::milliseconds(500);

Error io_error(std::string_view step, const std::error_code& ec) {
  return Error(fmt::format("{}: {}", step, ec.message()), ErrorKind::kIo);
}

}  // namespace

EndpointCore::EndpointCore(asio::any_io_executor ex, EndpointConfig config)
    : strand_(asio::make_strand(ex)), config_(std::move(config)) {}

EndpointCore::~EndpointCore() = default;

Result<std::shared_ptr<EndpointCore>> EndpointCore::bind(asio::any_io_executor ex, EndpointConfig config) {
  std::shared_ptr<EndpointCore> self(new EndpointCore(ex, std::move(config)));
  BRV_TRY(self->identity_, Identity::generate());
  BRV_TRY(self->tls_priority_, QuicConnection::make_tls_priority());
  gnutls_rnd(GNUTLS_RND_KEY, self->reset_secret_.data(), self->reset_secret_.size());

  auto open = [&](const asio::ip::udp::endpoint& where) -> Result<asio::ip::udp::socket> {
    asio::ip::udp::socket sock(self->strand_);
    std::error_code ec;
    sock.open(where.protocol(), ec);
    if (ec) return io_error("opening a UDP socket", ec);
    if (where.address().is_v6()) sock.set_option(asio::ip::v6_only(true), ec);
    sock.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ec);
    sock.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ec);
    ec.clear();
    sock.bind(where, ec);
    if (ec) return io_error(fmt::format("binding UDP {}", where.address().to_string()), ec);
    sock.non_blocking(true, ec);
    if (ec) return io_error("making the socket non-blocking", ec);
    return sock;
  };

  EndpointAddr& addr = self->addr_;
  addr.id = self->identity_->id();
  const EndpointConfig& cfg = self->config_;
  // The home relay joins the address once a relay connection is up; until then there is none to name.
  if (cfg.bind_address) {
    std::error_code ec;
    asio::ip::address ip = asio::ip::make_address(*cfg.bind_address, ec);
    if (ec) return Error(fmt::format("invalid bind address \"{}\"", *cfg.bind_address), ErrorKind::kInvalidInput);
    BRV_TRY(auto sock, open({ip, 0}));
    uint16_t port = sock.local_endpoint().port();
    (ip.is_v6() ? self->sock6_ : self->sock4_).emplace(std::move(sock));
    // Bound to one address, the endpoint advertises only it; the wildcard address advertises the interfaces.
    if (ip.is_unspecified()) {
      addr.direct = local_interface_addresses(ip.is_v4(), port, ip.is_v6(), port);
    } else {
      addr.direct.push_back(to_socket_addr(ip, port));
    }
  } else {
    BRV_TRY(auto s4, open({asio::ip::address_v4::any(), 0}));
    self->sock4_.emplace(std::move(s4));
    auto s6 = open({asio::ip::address_v6::any(), 0});
    if (s6.ok()) self->sock6_.emplace(std::move(s6).value());  // IPv6 where present
    uint16_t p4 = self->sock4_->local_endpoint().port();
    uint16_t p6 = self->sock6_ ? self->sock6_->local_endpoint().port() : 0;
    addr.direct = local_interface_addresses(true, p4, self->sock6_.has_value(), p6);
  }
  if (addr.direct.size() > kMaxTicketAddrs) addr.direct.resize(kMaxTicketAddrs);
  if (cfg.relay_mode != RelayMode::kDisabled) {
    self->relay_ = self->make_relay(cfg.relay_mode == RelayMode::kCustom && !cfg.relays.empty()
                                        ? cfg.relays.front().str()
                                        : std::string(kDefaultRelayUrl),
                                    /*home=*/true);
  }
  self->start();
  return self;
}

std::shared_ptr<relay::EndpointRelay> EndpointCore::make_relay(std::string url, bool home) {
  relay::RelayClientConfig rc;
  rc.url = url;
  rc.id = identity_->id();
  rc.echo_after = rc.echo_timeout = config_.relay_silence;
  rc.sign = [identity = identity_](std::span<const uint8_t, relay::kChallengeLen> challenge) {
    return relay::sign_challenge(identity->credentials(), challenge);
  };
  std::weak_ptr<EndpointCore> weak = weak_from_this();
  relay::EndpointRelay::Hooks hooks;
  hooks.on_relayed = [weak, url](const EndpointId& from, std::span<const uint8_t> d) {
    if (auto s = weak.lock(); s && !s->shut_down_) s->on_quic_packet(RelayRemote{url}, d, &from);
  };
  hooks.on_call_me_maybe = [weak](const EndpointId& from, const std::vector<SocketAddr>& addrs) {
    if (auto s = weak.lock()) s->on_call_me_maybe(from, addrs);
  };
  // The address a dial relay sees is ours too: without a home relay it is the only public one we learn.
  hooks.on_public_addr = [weak](const SocketAddr& a) {
    if (auto s = weak.lock()) s->on_public_addr(a);
  };
  if (home) {
    hooks.on_online = [weak] {
      if (auto s = weak.lock()) s->on_relay_online();
    };
  }
  hooks.send_udp = [weak](const SocketAddr& to, std::span<const uint8_t> d) {
    if (auto s = weak.lock()) s->transmit(to, d);
  };
  return relay::EndpointRelay::create(strand_, std::move(rc), std::move(hooks));
}

std::shared_ptr<relay::EndpointRelay> EndpointCore::relay_for_dial(const RelayUrl& url) {
  if (config_.relay_mode == RelayMode::kDisabled) return nullptr;
  if (relay_ && relay_->url() == url.str()) return relay_;
  if (auto it = dial_relays_.find(url.str()); it != dial_relays_.end()) return it->second;
  if (dial_relays_.size() >= kMaxDialRelays) return relay_;
  auto made = make_relay(url.str(), /*home=*/false);
  dial_relays_.emplace(url.str(), made);
  made->start();
  return made;
}

relay::EndpointRelay* EndpointCore::relay_at(const std::string& url) const {
  if (relay_ && relay_->url() == url) return relay_.get();
  auto it = dial_relays_.find(url);
  return it != dial_relays_.end() ? it->second.get() : nullptr;
}

relay::EndpointRelay* EndpointCore::relay_to(const EndpointId& peer) const {
  auto it = peer_relays_.find(peer);
  return it != peer_relays_.end() ? it->second.get() : relay_.get();
}

EndpointAddr EndpointCore::addr() const {
  std::lock_guard lock(addr_mu_);
  return addr_;
}

std::vector<SocketAddr> EndpointCore::direct_addrs() const {
  std::lock_guard lock(addr_mu_);
  return addr_.direct;
}

void EndpointCore::on_public_addr(const SocketAddr& a) {
  // The address the relay sees is where peers outside our network reach us (through our NAT).
  if (!(a.v6 ? sock6_ : sock4_)) return;
  {
    std::lock_guard lock(addr_mu_);
    if (std::find(addr_.direct.begin(), addr_.direct.end(), a) != addr_.direct.end()) return;
    if (addr_.direct.size() >= kMaxTicketAddrs) addr_.direct.pop_back();
    addr_.direct.insert(addr_.direct.begin(), a);
  }
  // Peers we are connected with through the relay learn the new address too.
  for (const auto& c : conns_) {
    if (auto peer = c->peer_hint(); peer && !c->finished()) tell_addrs(*peer);
  }
}

void EndpointCore::on_relay_online() {
  online_ = true;
  if (auto url = RelayUrl::parse(relay_->url()); url.ok()) {
    std::lock_guard lock(addr_mu_);
    addr_.relay = std::move(url).value();
  }
  auto waiters = std::move(online_waiters_);
  online_waiters_.clear();
  for (auto& w : waiters) w->finish(ok_status());
}

std::vector<QuicConnection::Ptr> EndpointCore::conns_with(const EndpointId& peer) const {
  std::vector<QuicConnection::Ptr> out;
  for (const auto& c : conns_) {
    if (!c->finished() && c->peer_hint() == peer) out.push_back(c);
  }
  return out;
}

void EndpointCore::tell_addrs(const EndpointId& peer) {
  relay::EndpointRelay* relay = relay_to(peer);
  if (!relay) return;
  std::vector<SocketAddr> addrs = direct_addrs();
  auto it = told_.find(peer);
  if (it != told_.end() && it->second == addrs) return;
  // Sent only while the relay is up; a peer that was not told yet is told when it next writes.
  if (!relay->send_call_me_maybe(peer, addrs)) return;
  if (told_.size() >= 256) told_.erase(told_.begin());
  told_[peer] = std::move(addrs);
}

void EndpointCore::on_call_me_maybe(const EndpointId& from, const std::vector<SocketAddr>& addrs) {
  // Hole punching needs both sides to send: answer with our own addresses if the peer lacks them.
  tell_addrs(from);
  auto conns = conns_with(from);
  if (conns.empty()) {
    // The peer's Initial may still be on its way; keep a bounded note for when it arrives.
    if (early_addrs_.size() >= 64) early_addrs_.erase(early_addrs_.begin());
    early_addrs_[from] = addrs;
    return;
  }
  for (const auto& c : conns) {
    for (const SocketAddr& a : addrs) {
      if ((a.v6 ? sock6_ : sock4_).has_value()) c->add_direct_candidate(a);
    }
  }
}

void EndpointCore::on_path_message(const SocketAddr& from, std::span<const uint8_t> data) {
  auto msg = decode_path_message(data);
  if (!msg.ok()) return;
  if (const auto* ping = std::get_if<PathPing>(&msg.value())) {
    // Answer every ping (the pong is smaller, so it cannot amplify). A ping the peer proves it sent
    // makes its source a way to reach the peer: behind a NAT it is the only address that works.
    Bytes pong = encode_path_message(PathPong{ping->tx, from});
    transmit(from, pong);
    for (const auto& c : conns_with(ping->sender)) c->on_path_ping(*ping, from);
  } else if (const auto* pong = std::get_if<PathPong>(&msg.value())) {
    for (const auto& c : conns_) {
      if (c->on_pong(pong->tx, from)) break;
    }
  } else if (const auto* reply = std::get_if<AddrReply>(&msg.value())) {
    // Each relay accepts only the reply to its own probe.
    if (relay_) relay_->on_addr_reply(from, *reply);
    for (const auto& [url, r] : dial_relays_) r->on_addr_reply(from, *reply);
  }
}

void EndpointCore::start() {
  auto self = shared_from_this();
  if (sock4_) offload4_ = enable_udp_offload(sock4_->native_handle());
  if (sock6_) offload6_ = enable_udp_offload(sock6_->native_handle());
  for (auto* sock : {&sock4_, &sock6_}) {
    if (!*sock) continue;
    auto loop = receive_loop(**sock, (sock == &sock4_ ? offload4_ : offload6_).gro);
    asio::co_spawn(strand_, std::move(loop), asio::detached);
  }
  if (relay_) asio::post(strand_, [self] { self->relay_->start(); });
}

asio::awaitable<void> EndpointCore::receive_loop(asio::ip::udp::socket& sock, bool gro) {
  auto self = shared_from_this();
  UdpReceiver receiver(gro);
  const UdpReceiver::OnDatagram deliver = [this](const sockaddr_storage& name, socklen_t len,
                                                 std::span<const uint8_t> data) {
    asio::ip::udp::endpoint from;
    std::memcpy(from.data(), &name, std::min<size_t>(len, from.capacity()));
    from.resize(len);
    on_datagram(to_socket_addr(from), data);
  };
  for (;;) {
    auto [ec] = co_await sock.async_wait(asio::socket_base::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec || shut_down_) co_return;
    // Readers and writers woken by these datagrams resume once the replies are sent.
    DeliveryBatch resume_after;
    {
      SendBatch sends(*this);
      for (int round = 0; round < 8 && !shut_down_; ++round) {
        // A short batch means the queue is empty.
        if (receiver.receive(sock.native_handle(), deliver) < receiver.batch()) break;
      }
    }
    resume_after.close();
  }
}

void EndpointCore::mark_dirty(QuicConnection* c) {
  if (std::find(dirty_.begin(), dirty_.end(), c) != dirty_.end()) return;
  dirty_.push_back(c);
  if (open_send_batches_ == 0 && dirty_.size() == 1) {
    asio::post(strand_, [self = shared_from_this()] { self->flush_dirty(); });
  }
}

void EndpointCore::flush_dirty() {
  // Flushing may mark connections dirty again; those wait for the next round.
  auto batch = std::move(dirty_);
  dirty_.clear();
  for (QuicConnection* c : batch) {
    // The pointer is valid: connections leave `conns_` only through retire(), which drops them from here.
    c->flush();
  }
}

void EndpointCore::on_datagram(const PathRemote& remote, std::span<const uint8_t> data) {
  if (const auto* from = std::get_if<SocketAddr>(&remote); from && is_path_message(data)) {
    on_path_message(*from, data);
    return;
  }
  on_quic_packet(remote, data, nullptr);
}

void EndpointCore::on_quic_packet(const PathRemote& remote, std::span<const uint8_t> data, const EndpointId* relay_from) {
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), kCidLen);
  if (rv != 0) return;
  auto it = by_cid_.find(std::string_view(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
  if (it != by_cid_.end()) {
    if (relay_from) it->second->note_relay_peer(*relay_from);
    it->second->on_datagram(remote, data);
    return;
  }
  if (closing_ || shut_down_ || backlog_.size() >= config_.accept_backlog) return;
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return;
  auto conn = QuicConnection::make_server(shared_from_this(), hd, remote);
  if (!conn.ok()) return;
  QuicConnection::Ptr c = std::move(conn).value();
  for (const std::string& cid : c->cids()) by_cid_[cid] = c;
  conns_.push_back(c);
  if (relay_from) {
    c->note_relay_peer(*relay_from);
    // Tell the dialler where we can be reached directly, and probe what it told us already.
    told_.erase(*relay_from);  // a new connection: tell again even if an earlier one was told
    tell_addrs(*relay_from);
    if (auto early = early_addrs_.find(*relay_from); early != early_addrs_.end()) {
      auto addrs = std::move(early->second);
      early_addrs_.erase(early);
      on_call_me_maybe(*relay_from, addrs);
    }
  }
  c->on_datagram(remote, data);
  // Refused handshakes (wrong protocol, bad certificate) end here and never reach accept().
  if (c->finished()) return;
  backlog_.push_back(c);
  while (!acceptors_.empty() && !backlog_.empty()) {
    auto a = std::move(acceptors_.front());
    acceptors_.pop_front();
    if (a->done()) continue;
    a->finish(backlog_.front());
    backlog_.pop_front();
  }
}

void EndpointCore::transmit(const PathRemote& to, std::span<const uint8_t> pkt, const EndpointId* relay_peer) {
  const auto* direct = std::get_if<SocketAddr>(&to);
  if (!direct) {
    const auto* via = std::get_if<RelayRemote>(&to);
    relay::EndpointRelay* relay = via && relay_peer ? relay_at(via->url) : nullptr;
    if (relay) relay->send(*relay_peer, pkt);
    return;
  }
  auto& sock = direct->v6 ? sock6_ : sock4_;
  if (!sock) return;
  std::error_code ec;
  sock->send_to(asio::buffer(pkt.data(), pkt.size()), to_udp_endpoint(*direct), 0, ec);
  // A full socket buffer drops the packet; QUIC's loss recovery sends it again.
}

void EndpointCore::transmit_batch(const PathRemote& to, std::span<const std::span<const uint8_t>> pkts,
                                  const EndpointId* relay_peer) {
  const auto* direct = std::get_if<SocketAddr>(&to);
  if (!direct) {
    for (auto pkt : pkts) transmit(to, pkt, relay_peer);
    return;
  }
  auto& sock = direct->v6 ? sock6_ : sock4_;
  if (!sock) return;
  const asio::ip::udp::endpoint dest = to_udp_endpoint(*direct);
  udp_send_batch(sock->native_handle(), direct->v6 ? offload6_ : offload4_, dest.data(),
                 static_cast<socklen_t>(dest.size()), pkts);
}

uint8_t* EndpointCore::send_buffer(size_t bytes) {
  if (send_buf_size_ < bytes) {
    send_buf_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    send_buf_size_ = bytes;
  }
  return send_buf_.get();
}

void EndpointCore::register_cid(const std::string& cid, const QuicConnection::Ptr& conn) { by_cid_[cid] = conn; }

void EndpointCore::unregister_cid(const std::string& cid) { by_cid_.erase(cid); }

void EndpointCore::retire(const QuicConnection::Ptr& conn) {
  for (const std::string& cid : conn->cids()) {
    auto it = by_cid_.find(cid);
    if (it != by_cid_.end() && it->second == conn) by_cid_.erase(it);
  }
  std::erase(dirty_, conn.get());
  std::erase(conns_, conn);
  std::erase(backlog_, conn);
  maybe_finish_close();
}

void EndpointCore::accept(CompletionPtr<QuicConnection::Ptr> c) {
  while (!backlog_.empty()) {
    auto conn = std::move(backlog_.front());
    backlog_.pop_front();
    return c->finish(std::move(conn));
  }
  if (closing_ || shut_down_) return c->finish(nullptr);
  acceptors_.push_back(std::move(c));
}

void EndpointCore::connect(EndpointAddr to, std::string alpn, CompletionPtr<Result<QuicConnection::Ptr>> c) {
  if (closing_ || shut_down_) return c->finish(Error("endpoint is closed", ErrorKind::kClosed));
  std::vector<PathRemote> candidates;
  for (const SocketAddr& a : to.direct) {
    if ((a.v6 ? sock6_ : sock4_).has_value()) candidates.push_back(a);
  }
  // The relay and every direct address are tried at once. The peer is registered at the relay its
  // address names, so that relay carries the dial, whatever our own home relay is. In LAN-only mode
  // there is no relay at all, so a relay named in the ticket is never contacted.
  std::shared_ptr<relay::EndpointRelay> relay = to.relay ? relay_for_dial(*to.relay) : nullptr;
  const bool via_relay = relay != nullptr;
  if (via_relay) candidates.push_back(RelayRemote{relay->url()});
  if (candidates.empty()) {
    return c->finish(Error("no direct address of the peer is reachable from this endpoint", ErrorKind::kIo));
  }
  auto made = QuicConnection::make_client(shared_from_this(), to.id, alpn, candidates);
  if (!made.ok()) return c->finish(std::move(made).error());
  QuicConnection::Ptr conn = std::move(made).value();
  for (const std::string& cid : conn->cids()) by_cid_[cid] = conn;
  conns_.push_back(conn);
  conn->note_relay_peer(to.id);
  if (via_relay) {
    if (relay != relay_) {
      if (peer_relays_.size() >= 256 && !peer_relays_.contains(to.id)) peer_relays_.erase(peer_relays_.begin());
      peer_relays_[to.id] = relay;
    } else {
      peer_relays_.erase(to.id);
    }
    told_.erase(to.id);
    tell_addrs(to.id);
  }
  auto waiter = std::make_shared<Completion<Status>>([c, conn](Status st) {
    if (st.ok()) {
      c->finish(conn);
    } else {
      c->finish(std::move(st).error());
    }
  });
  conn->wait_established(waiter);
  conn->flush();
}

void EndpointCore::wait_online(CompletionPtr<Status> c) {
  // The relay client reports online once its home relay connection is up; until then callers wait.
  if (shut_down_) return c->finish(Error("endpoint is closed", ErrorKind::kClosed));
  if (online_) return c->finish(ok_status());
  online_waiters_.push_back(std::move(c));
}

void EndpointCore::close(CompletionPtr<Status> c) {
  close_waiters_.push_back(std::move(c));
  if (!closing_) {
    closing_ = true;
    auto acceptors = std::move(acceptors_);
    for (auto& a : acceptors) a->finish(nullptr);
    backlog_.clear();
    auto conns = conns_;
    for (auto& conn : conns) conn->close(0, "");
    close_timer_.emplace(strand_, kCloseBound);
    close_timer_->async_wait([self = shared_from_this()](std::error_code ec) {
      if (ec) return;
      auto waiters = std::move(self->close_waiters_);
      for (auto& w : waiters) w->finish(ok_status());
    });
  }
  maybe_finish_close();
}

void EndpointCore::maybe_finish_close() {
  if (!closing_ || !conns_.empty()) return;
  auto waiters = std::move(close_waiters_);
  close_waiters_.clear();
  for (auto& w : waiters) w->finish(ok_status());
}

void EndpointCore::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (relay_) relay_->stop();
  for (const auto& [url, r] : dial_relays_) r->stop();
  auto acceptors = std::move(acceptors_);
  for (auto& a : acceptors) a->finish(nullptr);
  auto online = std::move(online_waiters_);
  for (auto& w : online) w->finish(Error("endpoint is closed", ErrorKind::kClosed));
  backlog_.clear();
  auto conns = std::move(conns_);
  for (auto& conn : conns) conn->shutdown(true);
  dirty_.clear();
  by_cid_.clear();
  std::error_code ec;
  if (sock4_) sock4_->close(ec);
  if (sock6_) sock6_->close(ec);
  if (close_timer_) close_timer_->cancel();
  auto waiters = std::move(close_waiters_);
  for (auto& w : waiters) w->finish(ok_status());
}

}  // namespace brv::p2p
