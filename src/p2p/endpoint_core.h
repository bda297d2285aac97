// The shared inside of an endpoint: its identity, UDP sockets, the connection table keyed by
// connection id, the accept backlog and the relays it may use. Everything here runs on `strand`
// except the immutable fields and the methods marked "any thread".
#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "base/result.h"
#include "p2p/endpoint_addr.h"
#include "p2p/endpoint_config.h"
#include "p2p/identity.h"
#include "p2p/quic_connection.h"
#include "p2p/relay/endpoint_relay.h"
#include "p2p/strand_op.h"
#include "p2p/udp_batch.h"

namespace brv::p2p {

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  static Result<std::shared_ptr<EndpointCore>> bind(asio::any_io_executor ex, EndpointConfig config);
  ~EndpointCore();

  // Any thread (immutable after bind).
  const Strand& strand() const { return strand_; }
  const EndpointConfig& config() const { return config_; }
  const Identity& identity() const { return *identity_; }
  const std::shared_ptr<const Identity>& identity_ptr() const { return identity_; }
  const std::array<uint8_t, 32>& reset_secret() const { return reset_secret_; }
  gnutls_priority_t tls_priority() const { return tls_priority_.get(); }
  EndpointAddr addr() const;

  void start();
  // One datagram from a real path: a UDP socket now, the relay client later.
  void on_datagram(const PathRemote& from, std::span<const uint8_t> data);
  // `relay_peer` names the endpoint that relay packets go to; direct paths ignore it.
  void transmit(const PathRemote& to, std::span<const uint8_t> pkt, const EndpointId* relay_peer = nullptr);
  void transmit_batch(const PathRemote& to, std::span<const std::span<const uint8_t>> pkts,
                      const EndpointId* relay_peer = nullptr);
  // At least `bytes` to write one flush's packets into: one buffer serves every connection, since
  // a flush sends its packets before it returns. Grows as needed, never cleared (every byte sent
  // is written first).
  uint8_t* send_buffer(size_t bytes);
  void register_cid(const std::string& cid, const QuicConnection::Ptr& conn);
  void unregister_cid(const std::string& cid);
  // A connection finished its closing period: forget it.
  void retire(const QuicConnection::Ptr& conn);

  // While one is open on the strand, connections marked dirty wait; when the last one closes, they
  // all send, so the packets of a batch of work leave together. Strand.
  class SendBatch {
   public:
    explicit SendBatch(EndpointCore& ep) : ep_(ep) { ++ep_.open_send_batches_; }
    ~SendBatch() {
      if (--ep_.open_send_batches_ == 0) ep_.flush_dirty();
    }
    SendBatch(const SendBatch&) = delete;
    SendBatch& operator=(const SendBatch&) = delete;

   private:
    EndpointCore& ep_;
  };

  // Yields nullptr once the endpoint is closed.
  void accept(CompletionPtr<QuicConnection::Ptr> c);
  void connect(EndpointAddr to, std::string alpn, CompletionPtr<Result<QuicConnection::Ptr>> c);
  void close(CompletionPtr<Status> c);
  void wait_online(CompletionPtr<Status> c);
  // The last handle went away: stop without waiting.
  void shutdown();

 private:
  EndpointCore(asio::any_io_executor ex, EndpointConfig config);
  asio::awaitable<void> receive_loop(asio::ip::udp::socket& sock, bool gro);
  void flush_dirty();
  void maybe_finish_close();
  // A QUIC packet from `from` on a direct path or, with `relay_from`, through the relay.
  void on_quic_packet(const PathRemote& from, std::span<const uint8_t> data, const EndpointId* relay_from);
  void on_path_message(const SocketAddr& from, std::span<const uint8_t> data);
  void on_call_me_maybe(const EndpointId& from, const std::vector<SocketAddr>& addrs);
  void on_public_addr(const SocketAddr& addr);
  void on_relay_online();
  // A relay connection of this endpoint: the home relay, or one made to dial a peer registered elsewhere.
  std::shared_ptr<relay::EndpointRelay> make_relay(std::string url, bool home);
  // The relay that carries a dial to a peer whose address names `url`: the home relay when it is that
  // one, else a dial relay made (or reused) for it; none in LAN-only mode.
  std::shared_ptr<relay::EndpointRelay> relay_for_dial(const RelayUrl& url);
  // The home or dial relay at `url`, if any.
  relay::EndpointRelay* relay_at(const std::string& url) const;
  // The relay through which `peer` is reached: its dial relay, else the home relay.
  relay::EndpointRelay* relay_to(const EndpointId& peer) const;
  // Connections whose peer is `peer`.
  std::vector<QuicConnection::Ptr> conns_with(const EndpointId& peer) const;
  // The direct addresses to tell a peer about.
  std::vector<SocketAddr> direct_addrs() const;
  // Sends our direct addresses to `peer` through the relay unless it has them already.
  void tell_addrs(const EndpointId& peer);

  Strand strand_;
  EndpointConfig config_;
  std::shared_ptr<const Identity> identity_;
  std::array<uint8_t, 32> reset_secret_{};
  QuicConnection::TlsPriority tls_priority_{nullptr, gnutls_priority_deinit};
  mutable std::mutex addr_mu_;  // addr() is read from any thread; the relay adds to it
  EndpointAddr addr_;
  // The home relay; none in LAN-only mode.
  std::shared_ptr<relay::EndpointRelay> relay_;
  // Relays other than the home one that dialled addresses named, by URL, kept for later dials; they
  // never make the endpoint online nor join its address.
  static constexpr size_t kMaxDialRelays = 4;
  std::map<std::string, std::shared_ptr<relay::EndpointRelay>> dial_relays_;
  // Dialled peers reached through a dial relay (bounded like `told_`).
  std::map<EndpointId, std::shared_ptr<relay::EndpointRelay>> peer_relays_;
  bool online_ = false;
  // Direct addresses that peers announced through the relay before their connection existed.
  std::map<EndpointId, std::vector<SocketAddr>> early_addrs_;
  // What each peer was last told of our direct addresses.
  std::map<EndpointId, std::vector<SocketAddr>> told_;
  std::optional<asio::ip::udp::socket> sock4_, sock6_;
  // What each socket's kernel side offers for batches (segmented sends, coalesced receives).
  UdpOffload offload4_, offload6_;

  // Looked up for every received packet by a view of its id, which costs no allocation (a 16-byte id
  // does not fit a string's inline buffer).
  struct CidHash {
    using is_transparent = void;
    size_t operator()(std::string_view cid) const noexcept { return std::hash<std::string_view>{}(cid); }
  };
  std::unordered_map<std::string, QuicConnection::Ptr, CidHash, std::equal_to<>> by_cid_;
  std::vector<QuicConnection::Ptr> conns_;
  std::vector<QuicConnection*> dirty_;
  std::unique_ptr<uint8_t[]> send_buf_;
  size_t send_buf_size_ = 0;
  std::deque<QuicConnection::Ptr> backlog_;
  std::deque<CompletionPtr<QuicConnection::Ptr>> acceptors_;
  std::vector<CompletionPtr<Status>> online_waiters_;
  std::vector<CompletionPtr<Status>> close_waiters_;
  std::optional<asio::steady_timer> close_timer_;
  bool closing_ = false;
  bool shut_down_ = false;
  friend class QuicConnection;
  void mark_dirty(QuicConnection* c);
  int open_send_batches_ = 0;
};


}  // namespace brv::p2p
