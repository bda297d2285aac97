// A UDP proxy on loopback that stands for the network between two peers: the client side sends to
// port(), the proxy forwards to the upstream address from a socket of its own, and the upstream's replies
// go back to the client address heard last. Between the two it can pace each direction to a rate (a
// bounded queue, tail drop beyond it), hold every datagram for a fixed delay (the path's length),
// drop a share of datagrams at random, cut both directions, or stall both and release in order.
//
// It runs on a thread of its own; the settings may change at any time from any thread and apply to the
// next datagram. Meant for one client (the newest source address gets the replies).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brv::testing {

class UdpProxy {
 public:
  struct Stats {
    uint64_t forwarded = 0;        // datagrams that left the proxy, both directions
    uint64_t forwarded_bytes = 0;  // their payload bytes
    uint64_t to_client_bytes = 0;  // the part of forwarded_bytes that went from the upstream to the client
    uint64_t dropped_queue = 0;    // tail-dropped: the paced queue was full
    uint64_t dropped_loss = 0;     // dropped by the random loss
    uint64_t dropped_cut = 0;      // dropped (or flushed from a queue) while cut
    uint64_t taken_while_held = 0;  // taken in while held (set_held), to leave once released
  };

  // Binds a port on `listen_ip` (the upstream's family) and forwards to `upstream_ip`:`upstream_port`.
  // Both are numeric loopback addresses ("127.0.0.1", "::1"). Aborts the test run when the sockets cannot
  // be made: a fixture that cannot stand is no test.
  UdpProxy(const std::string& upstream_ip, uint16_t upstream_port, const std::string& listen_ip = "127.0.0.1");
  ~UdpProxy();
  UdpProxy(const UdpProxy&) = delete;
  UdpProxy& operator=(const UdpProxy&) = delete;

  // The port clients send to.
  uint16_t port() const;

  // Paces each direction on its own to `bytes_per_second` (payload bytes). Datagrams wait in a queue of at
  // most `queue_bytes`; one that does not fit is dropped. 0 bytes per second forwards at once (the
  // default), as does any datagram already queued when pacing is turned off.
  void set_rate(uint64_t bytes_per_second, size_t queue_bytes = 64 * 1024);
  // Holds each datagram this long after the link has carried it, in each direction (half the round
  // trip the path adds); the rate's queue limit counts only datagrams not yet carried.
  void set_delay(std::chrono::microseconds one_way);
  // Drops each datagram, in either direction, with this probability in percent (0 to 100).
  void set_loss_percent(double percent);
  // While on, nothing passes either way and the queues are emptied, as when a link is cut.
  void set_cut(bool cut);
  // While on, datagrams are taken in but none leaves, either way; turned off, they leave in order, as
  // after a stall of a path that repairs its loss below (a TCP leg's retransmission).
  void set_held(bool held);

  Stats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brv::testing
