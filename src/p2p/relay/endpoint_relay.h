// An endpoint's side of the relay: its home relay connection, the UDP probe that learns the
// endpoint's public address through the relay, and the relay-borne messages of hole punching.
// The endpoint owns one and feeds it what arrives; it calls the endpoint back through `Hooks`.
// Strand only (the endpoint's strand).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "p2p/endpoint_id.h"
#include "p2p/path_messages.h"
#include "p2p/relay/relay_client.h"
#include "p2p/socket_addr.h"
#include "runtime/clock.h"

namespace brv::relay {

class EndpointRelay : public std::enable_shared_from_this<EndpointRelay> {
 public:
  struct Hooks {
    // A QUIC datagram that came through the relay from `from`.
    std::function<void(const p2p::EndpointId& from, ByteSpan datagram)> on_relayed;
    // The peer `from` listed its direct addresses.
    std::function<void(const p2p::EndpointId& from, const std::vector<p2p::SocketAddr>& addrs)> on_call_me_maybe;
    // The relay reported the address it sees our UDP socket at.
    std::function<void(const p2p::SocketAddr& addr)> on_public_addr;
    // Online: the relay connection is up and the address probe answered (or gave up).
    std::function<void()> on_online;
    // Sends on the endpoint's UDP socket.
    std::function<void(const p2p::SocketAddr& to, ByteSpan datagram)> send_udp;
  };

  // How long the address probe may take before the endpoint reports online without it.
  static constexpr std::chrono::milliseconds kProbeWait{500};

  static std::shared_ptr<EndpointRelay> create(RelayStrand strand, RelayClientConfig config, Hooks hooks);
  void start();
  void stop();

  bool online() const { return online_; }
  const std::string& url() const { return client_->url(); }
  // Sends a QUIC datagram to `to` through the relay; false when dropped. While the relay connection is
  // being made a few recent datagrams wait for it: a dial often starts before the relay is first up,
  // and what is sent as a lost connection comes back (a click, a probe) should not wait for QUIC to
  // send it again. After an outage only the last moment's datagrams wait: a packet held through the
  // outage would arrive as a replay, and its wait would count as a round trip and slow the resumed
  // connection down.
  bool send(const p2p::EndpointId& to, ByteSpan datagram);
  static constexpr size_t kMaxWaiting = 64;
  // How long a datagram may wait: for the first connection, and for a connection made anew.
  static constexpr std::chrono::milliseconds kFirstWait{3000};
  static constexpr std::chrono::milliseconds kRejoinWait{250};
  // False when the relay is down and nothing was sent.
  bool send_call_me_maybe(const p2p::EndpointId& to, const std::vector<p2p::SocketAddr>& addrs);
  // An address reply that arrived on the endpoint's UDP socket. Only the pending probe's id, from the
  // relay's own address, counts.
  void on_addr_reply(const p2p::SocketAddr& from, const p2p::AddrReply& reply);

 private:
  EndpointRelay(RelayStrand strand, const Clock* clock, Hooks hooks);
  void on_relay_up(bool up);
  void report_online();
  // Forgets the waiting datagrams that have waited too long.
  void drop_stale_waiting();

  struct Waiting {
    p2p::EndpointId to;
    Bytes datagram;
    Clock::time_point since;
  };

  RelayStrand strand_;
  Hooks hooks_;
  std::shared_ptr<RelayClient> client_;
  const Clock* clock_;
  std::deque<Waiting> waiting_;
  std::optional<p2p::TxId> probe_tx_;
  std::optional<p2p::SocketAddr> probe_to_;
  asio::steady_timer probe_timer_;
  bool online_ = false;
  bool was_up_ = false;  // the relay connection has been up at least once
  bool stopped_ = false;
};

}  // namespace brv::relay
