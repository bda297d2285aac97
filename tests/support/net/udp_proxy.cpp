#include "net/udp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace brv::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* call) {
  std::fprintf(stderr, "UdpProxy: %s failed: %s\n", call, std::strerror(errno));
  std::abort();
}

sockaddr_storage numeric_addr(const std::string& ip, uint16_t port) {
  sockaddr_storage s{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
  } else if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
  } else {
    errno = EINVAL;
    fail("inet_pton");
  }
  return s;
}

socklen_t addr_len(const sockaddr_storage& s) {
  return s.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

int udp_socket(int family) {
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) fail("socket");
  return fd;
}

// One direction of the link: a FIFO drained at the configured rate. A datagram leaves the queue when the
// link has finished sending the ones before it (the serialisation time of each is its size over the
// rate), then crosses the path for the configured delay.
struct Direction {
  std::deque<std::vector<uint8_t>> queue;
  size_t queued_bytes = 0;
  Clock::time_point link_free{};
  struct Crossing {
    Clock::time_point arrives;
    std::vector<uint8_t> dgram;
  };
  std::deque<Crossing> crossing;  // carried, in the order they arrive

  void clear() {
    queue.clear();
    queued_bytes = 0;
    crossing.clear();
  }
};

}  // namespace

struct UdpProxy::Impl {
  int client_fd = -1;    // faces the client (bound, port())
  int upstream_fd = -1;  // faces the upstream (connected)
  int wake_fd = -1;      // eventfd: stop, or the settings changed
  uint16_t port = 0;
  sockaddr_storage client{};
  bool have_client = false;

  std::mutex mu;  // guards the settings and the stats
  uint64_t rate = 0;
  size_t queue_limit = 64 * 1024;
  Clock::duration delay{};
  double loss = 0;
  bool cut = false;
  bool held = false;
  Stats stats;

  std::atomic<bool> stop{false};
  std::mt19937_64 rng{0x5eed};  // proxy thread only; fixed so a run's loss pattern repeats
  Direction to_upstream, to_client;  // proxy thread only
  std::thread thread;

  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  void send_now(Direction& d, const std::vector<uint8_t>& dgram) {
    {
      // Counted before it leaves, so a test that has received it also sees it counted.
      std::lock_guard lock(mu);
      ++stats.forwarded;
      stats.forwarded_bytes += dgram.size();
      if (&d == &to_client) stats.to_client_bytes += dgram.size();
    }
    if (&d == &to_upstream) {
      ::send(upstream_fd, dgram.data(), dgram.size(), 0);
    } else if (have_client) {
      ::sendto(client_fd, dgram.data(), dgram.size(), 0, reinterpret_cast<const sockaddr*>(&client),
               addr_len(client));
    }
  }

  // Applies loss, cut and the queue limit to a datagram that just arrived.
  void admit(Direction& d, std::vector<uint8_t> dgram) {
    uint64_t r;
    size_t limit;
    bool stalled;
    {
      std::lock_guard lock(mu);
      if (cut) {
        ++stats.dropped_cut;
        return;
      }
      if (loss > 0 && std::uniform_real_distribution<double>(0, 100)(rng) < loss) {
        ++stats.dropped_loss;
        return;
      }
      r = rate;
      limit = queue_limit;
      stalled = held;
      if (stalled) ++stats.taken_while_held;
      if (r != 0 && d.queued_bytes + dgram.size() > limit) {
        ++stats.dropped_queue;
        return;
      }
    }
    if (r == 0 && d.queue.empty() && !stalled) {
      carry(d, std::move(dgram), Clock::now());
      return;
    }
    d.queued_bytes += dgram.size();
    d.queue.push_back(std::move(dgram));
  }

  // A datagram the link has carried at `now`: it leaves after the path's delay.
  void carry(Direction& d, std::vector<uint8_t> dgram, Clock::time_point now) {
    Clock::duration hold;
    {
      std::lock_guard lock(mu);
      hold = delay;
    }
    if (hold == Clock::duration::zero() && d.crossing.empty()) {
      send_now(d, dgram);
      return;
    }
    d.crossing.push_back({now + hold, std::move(dgram)});
  }

  // Sends what the rate and the delay allow by now; returns when the next datagram may leave.
  Clock::time_point drain(Direction& d, Clock::time_point now) {
    uint64_t r;
    {
      std::lock_guard lock(mu);
      r = rate;
      if (cut) {
        stats.dropped_cut += d.queue.size() + d.crossing.size();
        d.clear();
      }
      if (held) return Clock::time_point::max();  // set_held wakes the thread when it ends
    }
    Clock::time_point next = Clock::time_point::max();
    while (!d.queue.empty()) {
      if (r != 0 && d.link_free > now) {
        next = d.link_free;
        break;
      }
      auto dgram = std::move(d.queue.front());
      d.queue.pop_front();
      d.queued_bytes -= dgram.size();
      if (r != 0) {
        auto start = std::max(d.link_free, now - std::chrono::milliseconds(1));
        d.link_free = start + std::chrono::nanoseconds(dgram.size() * 1'000'000'000ull / r);
      }
      carry(d, std::move(dgram), now);
    }
    while (!d.crossing.empty() && d.crossing.front().arrives <= now) {
      send_now(d, d.crossing.front().dgram);
      d.crossing.pop_front();
    }
    if (!d.crossing.empty()) next = std::min(next, d.crossing.front().arrives);
    return next;
  }

  void receive(int fd, Direction& d, bool from_client) {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;  // EAGAIN, or an ICMP error of a connected socket: nothing to forward
      if (from_client) {
        client = from;
        have_client = true;
      }
      admit(d, std::vector<uint8_t>(buf.begin(), buf.begin() + n));
    }
  }

  void run() {
    while (!stop.load()) {
      auto now = Clock::now();
      auto next = std::min(drain(to_upstream, now), drain(to_client, now));
      pollfd fds[3] = {{client_fd, POLLIN, 0}, {upstream_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      timespec ts{1, 0};
      if (next != Clock::time_point::max()) {
        auto wait = std::max<Clock::duration>(next - Clock::now(), Clock::duration::zero());
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        ts = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      }
      if (::ppoll(fds, 3, &ts, nullptr) < 0 && errno != EINTR) fail("ppoll");
      if (fds[2].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] auto n = ::read(wake_fd, &v, sizeof v);
      }
      if (fds[0].revents & POLLIN) receive(client_fd, to_upstream, true);
      if (fds[1].revents & POLLIN) receive(upstream_fd, to_client, false);
    }
  }
};

UdpProxy::UdpProxy(const std::string& upstream_ip, uint16_t upstream_port, const std::string& listen_ip)
    : impl_(std::make_unique<Impl>()) {
  sockaddr_storage up = numeric_addr(upstream_ip, upstream_port);
  sockaddr_storage listen = numeric_addr(listen_ip, 0);
  impl_->client_fd = udp_socket(listen.ss_family);
  impl_->upstream_fd = udp_socket(up.ss_family);
  // Bursts of a fast sender must queue here, in the proxy's own (paced) queue, not overflow the kernel's.
  int big = 4 << 20;
  ::setsockopt(impl_->client_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(impl_->upstream_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (::bind(impl_->client_fd, reinterpret_cast<sockaddr*>(&listen), addr_len(listen)) != 0) fail("bind");
  if (::connect(impl_->upstream_fd, reinterpret_cast<sockaddr*>(&up), addr_len(up)) != 0) fail("connect");
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(impl_->client_fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) fail("getsockname");
  impl_->port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                 : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->wake_fd < 0) fail("eventfd");
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

UdpProxy::~UdpProxy() {
  impl_->stop = true;
  impl_->wake();
  impl_->thread.join();
  ::close(impl_->client_fd);
  ::close(impl_->upstream_fd);
  ::close(impl_->wake_fd);
}

uint16_t UdpProxy::port() const { return impl_->port; }

void UdpProxy::set_rate(uint64_t bytes_per_second, size_t queue_bytes) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->rate = bytes_per_second;
    impl_->queue_limit = queue_bytes;
  }
  impl_->wake();
}

void UdpProxy::set_delay(std::chrono::microseconds one_way) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->delay = one_way;
  }
  impl_->wake();
}

void UdpProxy::set_loss_percent(double percent) {
  std::lock_guard lock(impl_->mu);
  impl_->loss = percent;
}

void UdpProxy::set_cut(bool cut) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->cut = cut;
  }
  impl_->wake();
}

void UdpProxy::set_held(bool held) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->held = held;
  }
  impl_->wake();
}

UdpProxy::Stats UdpProxy::stats() const {
  std::lock_guard lock(impl_->mu);
  return impl_->stats;
}

}  // namespace brv::testing
