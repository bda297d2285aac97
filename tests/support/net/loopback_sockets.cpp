/*
 * Wraps blocking IPv4 loopback sockets, each object owning one descriptor from constructor to
 * destructor. The TCP client reports failures through return values, and the UDP port only binds
 * and reports its number.
 */
#include "net/loopback_sockets.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace brv::testing {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

RawClient::RawClient(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // Set before connecting, so that on Linux the send limit bounds the connect as well.
  timeval limit{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in a = loopback(port);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

RawClient::~RawClient() { ::close(fd_); }

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error where SIGPIPE would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawClient::finish_sending() { ::shutdown(fd_, SHUT_WR); }

std::string RawClient::read_to_end() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return out;
    // EAGAIN here means the receive limit ran out with the connection still open; other errors
    // count as a close.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? "<no close>" : out;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::string RawClient::read_line() {
  std::string out;
  char buf[4096];
  while (out.find('\n') == std::string::npos) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A timeout or error also returns what has arrived so far, without a line feed.
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  out.resize(out.find('\n') + 1);
  return out;
}

SilentUdpPort::SilentUdpPort() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a = loopback(0);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  // Port 0 let the system choose; getsockname has filled in the number, in network byte order.
  port_ = ntohs(a.sin_port);
}

SilentUdpPort::~SilentUdpPort() { ::close(fd_); }

}  // namespace brv::testing
