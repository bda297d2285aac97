// An endpoint's side of the relay: its home relay connection, the UDP probe that learns the
// endpoint's public address through the relay, and the relay-borne messages of hole punching.
// The endpoint owns one and feeds it what arrives; it calls the endpoint back through `Hooks`.
// Strand only (the endpoint's strand).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "p2p/endpoint_id.h"
#include "p2p/path_messages.h"
#include "p2p/relay/relay_client.h"
#include "p2p/socket_addr.h"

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
  // Sends a QUIC datagram to `to` through the relay. While the relay connection is still being made
  // a few datagrams wait for it (a dial often starts before the relay is up); false when dropped.
  bool send(const p2p::EndpointId& to, ByteSpan datagram);
  static constexpr size_t kMaxWaiting = 64;
  // False when the relay is down and nothing was sent.
  bool send_call_me_maybe(const p2p::EndpointId& to, const std::vector<p2p::SocketAddr>& addrs);
  // An address reply that arrived on the endpoint's UDP socket. Only the pending probe's id, from the
  // relay's own address, counts.
  void on_addr_reply(const p2p::SocketAddr& from, const p2p::AddrReply& reply);

 private:
  EndpointRelay(RelayStrand strand, Hooks hooks);
  void on_relay_up(bool up);
  void report_online();

  RelayStrand strand_;
  Hooks hooks_;
  std::shared_ptr<RelayClient> client_;
  std::deque<std::pair<p2p::EndpointId, Bytes>> waiting_;
  std::optional<p2p::TxId> probe_tx_;
  std::optional<p2p::SocketAddr> probe_to_;
  asio::steady_timer probe_timer_;
  bool online_ = false;
  bool stopped_ = false;
};

}  // namespace brv::relay
