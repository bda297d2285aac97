// An endpoint's connection to its home relay: connects (TLS for https://), upgrades, proves the
// endpoint key, then carries datagrams to and from other endpoint ids. When the stream fails, or
// falls silent and does not answer an echo, it reconnects with exponential back-off. Runs entirely on the strand given at creation (the endpoint's
// strand), and calls the events there too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "p2p/endpoint_id.h"
#include "p2p/relay/relay_frames.h"
#include "p2p/relay/stream_channel.h"
#include "runtime/clock.h"

namespace brv::relay {

using RelayStrand = asio::strand<asio::any_io_executor>;
using ChallengeSigner = std::function<Result<Bytes>(std::span<const uint8_t, kChallengeLen>)>;

struct RelayClientConfig {
  // The home relay: an accepted relay URL (https://, or http:// for tests and LANs).
  std::string url;
  // This endpoint's id, proved to the relay with `sign`.
  p2p::EndpointId id;
  // Signs the relay's challenge with the endpoint's key.
  ChallengeSigner sign;
  // Time source of the timers below; tests put a manual clock here.
  const Clock* clock = &SteadyClock::instance();
  // Wait before reconnecting once a stream that was up ends; doubled for each failed attempt in a
  // row, with up to 25 % jitter.
  std::chrono::milliseconds backoff_initial{200};
  // The longest wait between reconnection attempts: short, so that a relayed session comes back
  // within seconds of the network.
  std::chrono::milliseconds backoff_max{2'000};
  // Resolving the relay's name and opening the TCP connection must finish within this time; on a cut
  // link another attempt (with a fresh SYN) beats the kernel's own SYN back-off.
  std::chrono::milliseconds dial_timeout{3'000};
  // Connecting, upgrading and proving the key together must finish within this time.
  std::chrono::milliseconds connect_timeout{10'000};
  // A keep-alive frame goes out after this long without one, so idle links stay open.
  std::chrono::milliseconds keep_alive{15'000};
  // After this long without any frame from the relay, the client sends itself a datagram through it
  // (an echo). A stream still silent `echo_timeout` later is stalled (after an outage TCP's back-off
  // can keep a connection quiet for minutes): it is given up and made again.
  std::chrono::milliseconds echo_after{3'000};
  std::chrono::milliseconds echo_timeout{3'000};
  // The connection is given up (and made again) after this long without any frame from the relay.
  std::chrono::milliseconds idle_timeout{45'000};
  // Datagrams waiting to be written to the relay; more are dropped, as on a congested UDP path.
  size_t queue_max_packets = 512;
  // PEM file of trusted certificates for https:// relays; none uses the system's trust store.
  std::optional<std::string> trust_file;
};

struct RelayClientEvents {
  std::function<void(const p2p::EndpointId& from, ByteSpan datagram)> on_packet;
  std::function<void(bool online)> on_online;
  std::function<void(const p2p::EndpointId& peer)> on_peer_gone;
};

class RelayClient : public std::enable_shared_from_this<RelayClient> {
 public:
  static std::shared_ptr<RelayClient> create(RelayStrand strand, RelayClientConfig config, RelayClientEvents events);
  ~RelayClient();

  // Strand only.
  void start();
  void stop();
  // Queues a datagram for `to`; false when the relay is not connected or the queue is full (the
  // datagram is dropped, as on a congested UDP path).
  bool send(const p2p::EndpointId& to, ByteSpan datagram);
  bool online() const { return online_; }
  // The relay's address while connected: where the UDP address probe goes.
  std::optional<asio::ip::udp::endpoint> relay_udp() const { return relay_udp_; }
  const std::string& url() const { return config_.url; }
  // Why the last attempt failed, for diagnostics.
  const std::optional<Error>& last_error() const { return last_error_; }

 private:
  struct Session;
  RelayClient(RelayStrand strand, RelayClientConfig config, RelayClientEvents events);
  asio::awaitable<void> run();
  asio::awaitable<Status> session(std::shared_ptr<Session> s);
  asio::awaitable<void> write_loop(std::shared_ptr<Session> s);
  asio::awaitable<void> watchdog(std::shared_ptr<Session> s);
  void end_session(Session& s);
  void set_online(bool on);

  RelayStrand strand_;
  RelayClientConfig config_;
  RelayClientEvents events_;
  bool started_ = false;
  bool stopped_ = false;
  bool online_ = false;
  std::shared_ptr<Session> current_;
  std::optional<asio::ip::udp::endpoint> relay_udp_;
  std::optional<Error> last_error_;
};

}  // namespace brv::relay
