// Batched UDP I/O for an endpoint's sockets. Sends a flush's packets in one system call, with runs of
// equal-size datagrams handed to the kernel as one segmentation-offload (GSO) send where the kernel
// offers it; receives many datagrams per call, with coalesced (GRO) buffers split back into datagrams.
// Where the kernel offers neither, or refuses them at run time, plain sendmmsg/recvmmsg batches carry
// the same datagrams.
//
// Threading: a socket's sender and receiver are used by one strand at a time.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace brv::p2p {

// What a socket may use. Probed when the socket is opened; tests force the plain path.
struct UdpOffload {
  bool gso = false;  // UDP_SEGMENT sends
  bool gro = false;  // UDP_GRO receives
};

// Turns GRO on and checks that GSO is known, for one socket; whatever the kernel refuses stays off.
UdpOffload enable_udp_offload(int fd);

// The largest number of datagrams in one segmentation-offload send (the kernel's limit is 64 or more).
inline constexpr size_t kMaxGsoSegments = 64;

// Sends `pkts` to `dest`, in order. A full socket buffer drops the rest (QUIC's loss recovery sends
// them again). A GSO send the kernel refuses (a device without checksum offload gives EIO) turns GSO
// off in `offload` and the batch goes out again as plain datagrams.
void udp_send_batch(int fd, UdpOffload& offload, const sockaddr* dest, socklen_t dest_len,
                    std::span<const std::span<const uint8_t>> pkts);

// Receives without blocking, into buffers kept across calls.
class UdpReceiver {
 public:
  using OnDatagram = std::function<void(const sockaddr_storage& from, socklen_t from_len, std::span<const uint8_t>)>;

  explicit UdpReceiver(bool gro);
  // Reads one batch of what is queued and hands over each datagram; gives the number of messages read
  // (0 when nothing was queued or the call failed). Truncated messages are dropped.
  size_t receive(int fd, const OnDatagram& on_datagram);
  // The most messages one call reads: a short batch means the queue is empty.
  size_t batch() const { return slots_; }

 private:
  bool gro_;
  size_t slots_;
  size_t slot_size_;
  // Not zero-filled: its pages are touched only as datagrams arrive (a socket's 1 MiB would otherwise
  // cost every process start a megabyte of page faults).
  std::unique_ptr<uint8_t[]> buf_;
  std::vector<mmsghdr> msgs_;
  std::vector<iovec> iov_;
  std::vector<sockaddr_storage> names_;
  std::vector<std::array<uint8_t, 64>> controls_;
};

}  // namespace brv::p2p
