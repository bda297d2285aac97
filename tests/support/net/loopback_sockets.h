// Plain loopback sockets for tests that must speak to a server the way an outside program would:
// byte by byte, half-closed, or not at all. Every blocking call gives up after 10 seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brv::testing {

// A blocking TCP client of 127.0.0.1:`port`.
class RawClient {
 public:
  explicit RawClient(uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // Sends every byte; false when the connection refused some.
  bool send(std::string_view bytes);
  // Closes the sending side (the server reads the end of its input).
  void finish_sending();
  // The bytes up to and including the first line feed (all of them when the server closed first);
  // what arrived after it is dropped.
  std::string read_line();
  // Everything that arrived before the server closed (a reset counts as the close); "<no close>" when
  // it did not close within the limit.
  std::string read_to_end();

 private:
  int fd_;
  bool connected_ = false;
};

// A bound UDP socket on 127.0.0.1 that never reads: datagrams to it go unanswered.
class SilentUdpPort {
 public:
  SilentUdpPort();
  ~SilentUdpPort();
  SilentUdpPort(const SilentUdpPort&) = delete;
  SilentUdpPort& operator=(const SilentUdpPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

}  // namespace brv::testing
