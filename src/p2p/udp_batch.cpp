#include "p2p/udp_batch.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>


namespace brv::p2p {
namespace {

// The UDP payload one GSO send may carry in total (an IPv6 jumbogram aside).
constexpr size_t kMaxGsoBytes = 65000;
constexpr size_t kMaxMessages = 64;

// One message of a send batch: `count` datagrams starting at `first`, sent as GSO when count > 1.
struct Run {
  size_t first, count;
};

// Runs of equal-size datagrams (the last of a run may be shorter, as GSO allows), bounded by the
// segment and byte limits; single datagrams otherwise.
std::vector<Run> group_runs(std::span<const std::span<const uint8_t>> pkts, bool gso) {
  std::vector<Run> runs;
  size_t i = 0;
  while (i < pkts.size()) {
    const size_t size = pkts[i].size();
    size_t n = 1;
    if (gso && size > 0) {
      const size_t limit = std::min(kMaxGsoSegments, kMaxGsoBytes / size);
      while (i + n < pkts.size() && n < limit && pkts[i + n].size() <= size) {
        const bool shorter = pkts[i + n].size() < size;
        ++n;
        if (shorter) break;  // only the last segment may be short
      }
    }
    runs.push_back({i, n});
    i += n;
  }
  return runs;
}

// Sends the runs from `from` on; gives the index of the first run not sent, or -1 after a GSO refusal.
long send_runs(int fd, const sockaddr* dest, socklen_t dest_len, std::span<const std::span<const uint8_t>> pkts,
               const std::vector<Run>& runs, size_t from) {
  std::array<mmsghdr, kMaxMessages> msgs;
  std::array<iovec, kMaxGsoSegments * 2> iov_store;
  union Control {
    char buf[CMSG_SPACE(sizeof(uint16_t))];
    cmsghdr align;
  };
  std::array<Control, kMaxMessages> controls;
  size_t r = from;
  while (r < runs.size()) {
    size_t m = 0, used_iov = 0;
    for (; r + m < runs.size() && m < kMaxMessages; ++m) {
      const Run& run = runs[r + m];
      if (used_iov + run.count > iov_store.size()) break;
      iovec* iov = &iov_store[used_iov];
      for (size_t k = 0; k < run.count; ++k) {
        iov[k] = {const_cast<uint8_t*>(pkts[run.first + k].data()), pkts[run.first + k].size()};
      }
      used_iov += run.count;
      msghdr& h = msgs[m].msg_hdr;
      h = {};
      msgs[m].msg_len = 0;
      h.msg_name = const_cast<sockaddr*>(dest);
      h.msg_namelen = dest_len;
      h.msg_iov = iov;
      h.msg_iovlen = run.count;
      if (run.count > 1) {
        h.msg_control = controls[m].buf;
        h.msg_controllen = sizeof(controls[m].buf);
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = IPPROTO_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const uint16_t segment = static_cast<uint16_t>(pkts[run.first].size());
        std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
      }
    }
    const int sent = ::sendmmsg(fd, msgs.data(), static_cast<unsigned>(m), 0);
    if (sent < 0) {
      const bool gso_refused = (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP) && runs[r].count > 1;
      return gso_refused ? -1 - static_cast<long>(r) : static_cast<long>(runs.size());
    }
    if (sent == 0) return static_cast<long>(runs.size());
    r += static_cast<size_t>(sent);
  }
  return static_cast<long>(runs.size());
}

}  // namespace

UdpOffload enable_udp_offload(int fd) {
  UdpOffload o;
  int segment = 0;
  socklen_t len = sizeof(segment);
  o.gso = ::getsockopt(fd, IPPROTO_UDP, UDP_SEGMENT, &segment, &len) == 0;
  const int on = 1;
  o.gro = ::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof(on)) == 0;
  return o;
}

void udp_send_batch(int fd, UdpOffload& offload, const sockaddr* dest, socklen_t dest_len,
                    std::span<const std::span<const uint8_t>> pkts) {
  if (pkts.empty()) return;
  const std::vector<Run> runs = group_runs(pkts, offload.gso);
  const long result = send_runs(fd, dest, dest_len, pkts, runs, 0);
  if (result >= 0) return;
  // The kernel refused segmentation offload: plain datagrams from the refused run on, from now on.
  offload.gso = false;
  const size_t refused = static_cast<size_t>(-1 - result);
  const auto rest = pkts.subspan(runs[refused].first);
  (void)send_runs(fd, dest, dest_len, rest, group_runs(rest, false), 0);
}

UdpReceiver::UdpReceiver(bool gro)
    : gro_(gro),
      slots_(gro ? 16 : 64),
      slot_size_(gro ? 65536 : 4096),
      buf_(std::make_unique_for_overwrite<uint8_t[]>(slots_ * slot_size_)),
      msgs_(slots_), iov_(slots_), names_(slots_), controls_(slots_) {}

size_t UdpReceiver::receive(int fd, const OnDatagram& on_datagram) {
  for (size_t i = 0; i < slots_; ++i) {
    iov_[i] = {buf_.get() + i * slot_size_, slot_size_};
    msgs_[i] = {};
    msghdr& h = msgs_[i].msg_hdr;
    h.msg_name = &names_[i];
    h.msg_namelen = sizeof(sockaddr_storage);
    h.msg_iov = &iov_[i];
    h.msg_iovlen = 1;
    if (gro_) {
      h.msg_control = controls_[i].data();
      h.msg_controllen = controls_[i].size();
    }
  }
  const int got = ::recvmmsg(fd, msgs_.data(), static_cast<unsigned>(slots_), MSG_DONTWAIT, nullptr);
  if (got <= 0) return 0;
  for (int i = 0; i < got; ++i) {
    const msghdr& h = msgs_[static_cast<size_t>(i)].msg_hdr;
    if (h.msg_flags & MSG_TRUNC) continue;
    const uint8_t* data = buf_.get() + static_cast<size_t>(i) * slot_size_;
    const size_t len = msgs_[static_cast<size_t>(i)].msg_len;
    // A coalesced buffer holds datagrams of `segment` bytes each, the last possibly shorter.
    size_t segment = len;
    if (gro_) {
      for (const cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO) {
          int s = 0;
          std::memcpy(&s, CMSG_DATA(c), sizeof(s));
          if (s > 0) segment = static_cast<size_t>(s);
        }
      }
    }
    for (size_t off = 0; off < len; off += segment) {
      on_datagram(names_[static_cast<size_t>(i)], h.msg_namelen, {data + off, std::min(segment, len - off)});
    }
    if (len == 0) on_datagram(names_[static_cast<size_t>(i)], h.msg_namelen, {data, 0});
  }
  return static_cast<size_t>(got);
}

}  // namespace brv::p2p
