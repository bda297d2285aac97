// The relay server's core: accepts relay streams on a TCP port (TLS when credentials are given),
// authenticates each client by its endpoint key, forwards datagrams between endpoint ids, and
// answers the address probe on the UDP port of the same number. Every client has a bounded send
// queue: when a receiver is slow its packets are dropped, never the sender blocked. All state lives
// on one strand. Packet contents are never logged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include "base/result.h"
#include "p2p/endpoint_id.h"
#include "p2p/relay/stream_channel.h"
#include "runtime/clock.h"

namespace brv::relay {

struct RelayServerConfig {
  // The address the TCP and UDP ports are bound on.
  std::string listen_address = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port whose UDP twin is free too
  std::shared_ptr<TlsCredentials> tls;  // none: plain HTTP
  // Connections served at once, from all addresses and from one. An IPv4 client counts by its
  // address, an IPv6 client by its /64 (client_address_key.h).
  size_t max_clients = 4096;
  size_t max_clients_per_address = 16;
  // Connections that have not proved a key yet, from all addresses and from one; they count as
  // clients too. A handshake never keeps a newer connection out: at any limit above, the newcomer
  // takes the place of its own address's most stalled handshake, or, when the shared room is full,
  // of the most stalled handshake of the address holding the most. Stalled: its client moved it on
  // (arrived, sent a TLS handshake message, sent its upgrade request) least recently. Sockets held
  // idle from a few addresses then only displace one another; a login, however slow its path, is
  // displaced only once its address holds as many handshakes as any other; and among many addresses
  // a flood of new connections displaces its own stalled members before a login that keeps moving.
  size_t max_pending = 256;
  size_t max_pending_per_address = 8;
  // A connection over its address's limits whose other connections have all proved their keys is told
  // why before it is closed; at most this many at once, outside every other count. Beyond it they are
  // closed unanswered, as is a newcomer that finds the server full of authenticated clients.
  size_t max_refusing = 32;
  // Frames waiting to be written to one client, by count and by bytes; forwarded datagrams beyond
  // either are dropped (the sender is never blocked by a slow receiver).
  size_t queue_max_packets = 512;
  size_t queue_max_bytes = 1 << 20;
  // A connection must upgrade and prove its key within this time.
  std::chrono::milliseconds handshake_timeout{10'000};
  // A client that sends nothing for this long is dropped.
  std::chrono::milliseconds idle_timeout{45'000};
  // A keep-alive frame goes to a client after this long without one.
  std::chrono::milliseconds keep_alive{15'000};
  // Time source of the timers above; tests put a manual clock here.
  const Clock* clock = &SteadyClock::instance();
};

struct RelayServerStats {
  size_t clients = 0;  // connections counted against the limits (pending or authenticated)
  uint64_t authenticated = 0;  // clients that proved their key, over the server's life
  uint64_t forwarded = 0;
  uint64_t dropped = 0;  // queue full
  uint64_t evicted = 0;  // handshakes closed to make room for a newer connection, over the server's life
  size_t held = 0;  // connections whose state is still in memory, closed ones until their last task ends
};

class RelayServer : public std::enable_shared_from_this<RelayServer> {
 public:
  // Binds the TCP and UDP ports and starts serving on `ex`.
  static Result<std::shared_ptr<RelayServer>> start(asio::any_io_executor ex, RelayServerConfig config);
  ~RelayServer();

  // Any thread.
  uint16_t port() const { return port_; }
  RelayServerStats stats() const;
  // Closes the listeners and every client. Any thread.
  void stop();

 private:
  struct Client;
  struct AddressLoad {
    size_t clients = 0;  // pending ones included
    size_t pending = 0;
  };
  enum class Admission { kServe, kRefuse, kClose };
  RelayServer(asio::any_io_executor ex, RelayServerConfig config);
  Admission admit(const std::shared_ptr<Client>& c, const std::string& address);
  // The handshake a newcomer replaces: the oldest of `address`, or with none given the oldest of the
  // address with the most handshakes. Null when there is none.
  std::shared_ptr<Client> handshake_to_replace(const std::string* address) const;
  // Closes `oldest` to make room for a newcomer, counted and logged with `why`.
  void replace_handshake(const std::shared_ptr<Client>& oldest, std::string_view why);
  void end_pending(Client& c);
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> probe_loop();
  asio::awaitable<void> serve(asio::ip::tcp::socket sock, std::string address);
  asio::awaitable<void> write_loop(std::shared_ptr<Client> c);
  asio::awaitable<void> watchdog(std::shared_ptr<Client> c);
  void enqueue(Client& c, Bytes frame, bool droppable);
  void drop_client(const std::shared_ptr<Client>& c);
  void forward(Client& from, ByteSpan payload);

  asio::strand<asio::any_io_executor> strand_;
  RelayServerConfig config_;
  // Connection states alive (stats().held).
  const std::shared_ptr<std::atomic<size_t>> held_ = std::make_shared<std::atomic<size_t>>(0);
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::udp::socket udp_;
  uint16_t port_ = 0;
  bool stopped_ = false;
  std::map<p2p::EndpointId, std::shared_ptr<Client>> by_id_;
  std::map<std::string, AddressLoad> per_address_;  // by client_address_key
  // Connections that have not proved a key yet, oldest first: at most max_pending, so a search for the
  // one to replace stays short.
  std::map<uint64_t, std::shared_ptr<Client>> pending_;
  uint64_t next_pending_seq_ = 0;
  size_t refusing_ = 0;
  std::unordered_set<std::shared_ptr<Client>> all_;  // refusing ones included, so stop() reaches them
  bool accept_failing_ = false;
  std::atomic<size_t> client_count_{0};
  std::atomic<uint64_t> authenticated_{0};
  std::atomic<uint64_t> forwarded_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> evicted_{0};
};

}  // namespace brv::relay
