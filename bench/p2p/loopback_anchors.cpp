#include "loopback_anchors.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "p2p/udp_batch.h"

namespace brv::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The socket buffers the endpoint asks for on its UDP sockets.
constexpr int kEndpointSocketBuffer = 4 << 20;
// A sender that sees nothing more arrive for this long counts what is outstanding as lost.
constexpr auto kStall = std::chrono::milliseconds(100);
// Bounds every blocking call of the TCP run, so a stuck peer ends the run instead of hanging it.
constexpr timeval kTcpIoBound{5, 0};

class Socket {
 public:
  Socket(int domain, int type) : fd_(::socket(domain, type, 0)) {}
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

template <class T>
void set_option(const Socket& s, int level, int name, const T& value) {
  ::setsockopt(s.fd(), level, name, &value, sizeof(value));
}

// Binds `s` to an ephemeral port of 127.0.0.1 and gives its address, or false.
bool bind_loopback(const Socket& s, sockaddr_in& addr) {
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  return ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), len) == 0 &&
         ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len) == 0;
}

double mb_per_s(uint64_t bytes, Clock::time_point start, Clock::time_point last) {
  const double secs = std::chrono::duration<double>(last - start).count();
  return bytes > 0 && secs > 0 ? static_cast<double>(bytes) / 1e6 / secs : -1;
}

// What the UDP receiver has counted, shared with the sender that waits on it for credit.
struct Delivery {
  std::mutex mu;
  std::condition_variable arrived;
  uint64_t bytes = 0;
  Clock::time_point last{};
};

}  // namespace

AnchorResult udp_offload_anchor(size_t total, UdpSendShape shape) {
  AnchorResult result;
  const Socket rx(AF_INET, SOCK_DGRAM), tx(AF_INET, SOCK_DGRAM);
  if (!rx.ok() || !tx.ok() || shape.segment_bytes == 0 || shape.segments == 0) return result;
  for (const Socket* s : {&rx, &tx}) {
    set_option(*s, SOL_SOCKET, SO_RCVBUF, kEndpointSocketBuffer);
    set_option(*s, SOL_SOCKET, SO_SNDBUF, kEndpointSocketBuffer);
  }
  sockaddr_in addr{};
  if (!bind_loopback(rx, addr)) return result;
  p2p::UdpOffload tx_offload = p2p::enable_udp_offload(tx.fd());
  const p2p::UdpOffload rx_offload = p2p::enable_udp_offload(rx.fd());

  // The credit: half of what the receiving socket may hold (the kernel reports its doubled figure,
  // which counts each buffer's overhead too), and at least one send.
  int rcvbuf = 0;
  socklen_t optlen = sizeof(rcvbuf);
  ::getsockopt(rx.fd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, &optlen);
  const uint64_t per_send = uint64_t{shape.segment_bytes} * shape.segments;
  const uint64_t window = std::max<uint64_t>(static_cast<uint64_t>(rcvbuf) / 2, per_send);

  Delivery delivery;
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    p2p::UdpReceiver in(rx_offload.gro);
    uint64_t got = 0;
    const p2p::UdpReceiver::OnDatagram count = [&](const sockaddr_storage&, socklen_t,
                                                   std::span<const uint8_t> d) { got += d.size(); };
    pollfd pfd{rx.fd(), POLLIN, 0};
    while (!stop.load(std::memory_order_relaxed)) {
      if (::poll(&pfd, 1, 20) <= 0) continue;
      // Drains the queue as the endpoint's receive loop does: batches until a short one.
      for (;;) {
        got = 0;
        const size_t messages = in.receive(rx.fd(), count);
        if (got > 0) {
          {
            std::lock_guard lock(delivery.mu);
            delivery.bytes += got;
            delivery.last = Clock::now();
          }
          delivery.arrived.notify_one();
        }
        if (messages < in.batch()) break;
      }
    }
  });

  std::vector<uint8_t> payload(per_send, 0x3c);
  std::vector<std::span<const uint8_t>> flush;
  for (size_t k = 0; k < shape.segments; ++k) {
    flush.emplace_back(payload.data() + k * shape.segment_bytes, shape.segment_bytes);
  }

  uint64_t sent = 0, lost = 0;
  // Waits until at most `limit` bytes are outstanding; what stays outstanding through a stall is lost.
  auto settle_to = [&](uint64_t limit) {
    std::unique_lock lock(delivery.mu);
    while (sent - std::min(sent, delivery.bytes + lost) > limit) {
      const uint64_t before = delivery.bytes;
      if (!delivery.arrived.wait_for(lock, kStall, [&] { return delivery.bytes != before; })) {
        lost = sent - std::min(sent, delivery.bytes);
      }
    }
  };
  const auto start = Clock::now();
  while (sent < total) {
    settle_to(window - per_send);
    p2p::udp_send_batch(tx.fd(), tx_offload, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), flush);
    sent += per_send;
  }
  settle_to(0);
  stop.store(true);
  receiver.join();

  std::lock_guard lock(delivery.mu);
  result.mb_per_s = mb_per_s(delivery.bytes, start, delivery.last);
  result.lost_bytes = lost;
  result.gso = tx_offload.gso;
  result.gro = rx_offload.gro;
  return result;
}

AnchorResult tcp_anchor(size_t total, size_t write_bytes) {
  AnchorResult result;
  const Socket listener(AF_INET, SOCK_STREAM), tx(AF_INET, SOCK_STREAM);
  if (!listener.ok() || !tx.ok() || write_bytes == 0) return result;
  sockaddr_in addr{};
  if (!bind_loopback(listener, addr) || ::listen(listener.fd(), 1) != 0 ||
      ::connect(tx.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return result;
  }
  const Socket rx(::accept(listener.fd(), nullptr, nullptr));
  if (!rx.ok()) return result;
  set_option(rx, SOL_SOCKET, SO_RCVTIMEO, kTcpIoBound);
  set_option(tx, SOL_SOCKET, SO_SNDTIMEO, kTcpIoBound);

  uint64_t received = 0;
  Clock::time_point last{};
  std::thread receiver([&] {
    std::vector<uint8_t> buf(write_bytes);
    for (;;) {
      const ssize_t n = ::read(rx.fd(), buf.data(), buf.size());
      if (n <= 0) return;  // the end of the stream, or a stall past the bound
      received += static_cast<uint64_t>(n);
      last = Clock::now();
    }
  });

  const std::vector<uint8_t> chunk(write_bytes, 0xa5);
  bool write_failed = false;
  const auto start = Clock::now();
  for (uint64_t offered = 0; offered < total && !write_failed;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(write_bytes, total - offered));
    for (size_t done = 0; done < want;) {
      const ssize_t n = ::write(tx.fd(), chunk.data() + done, want - done);
      if (n <= 0) {
        write_failed = true;
        break;
      }
      done += static_cast<size_t>(n);
    }
    offered += want;
  }
  ::shutdown(tx.fd(), SHUT_WR);
  receiver.join();
  if (!write_failed && received == total) result.mb_per_s = mb_per_s(received, start, last);
  return result;
}

}  // namespace brv::bench
