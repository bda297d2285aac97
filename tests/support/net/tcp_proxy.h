// A TCP proxy on loopback that stands for the network between an endpoint and its relay server: each
// connection to port() is joined to a connection of its own to the upstream address. A cut stops
// every byte both ways, as a pulled cable does. When the cut ends, new connections pass again, but the
// ones that were open during the cut stay stalled for good: after a long cut TCP's retransmission
// back-off can leave a connection silent for minutes, so a client has to notice and connect anew.
//
// It runs on a thread of its own; set_cut may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brv::testing {

class TcpProxy {
 public:
  // Listens on `listen_ip` and forwards to `upstream_ip`:`upstream_port` (numeric loopback addresses).
  // Aborts the test run when the listener cannot be made.
  TcpProxy(const std::string& upstream_ip, uint16_t upstream_port, const std::string& listen_ip = "127.0.0.1");
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  uint16_t port() const;
  void set_cut(bool cut);
  // Connections accepted so far, stalled ones included.
  size_t accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brv::testing
