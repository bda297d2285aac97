// Anchors for the p2p throughput figure: what the kernel alone moves between two sockets on 127.0.0.1,
// so that one stream's rate can be read against them. Each runs a sending thread (the caller) and a
// receiving thread, and counts the bytes that reached the receiver, not the bytes offered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brv::bench {

// One anchor run.
struct AnchorResult {
  double mb_per_s = -1;     // bytes received / (last arrival - first send), in MB/s; -1 when the run failed
  uint64_t lost_bytes = 0;  // sent but never received (0 for TCP)
  bool gso = false;         // UDP: the kernel took every send as a segmentation-offload (GSO) send
  bool gro = false;         // UDP: the receiving socket had coalesced receives (GRO) on
};

// How the QUIC path hands one flush to the kernel: `segments` datagrams of `segment_bytes` each,
// in one system call.
struct UdpSendShape {
  size_t segment_bytes = 0;
  size_t segments = 0;
};

// `total` bytes of datagrams shaped like `shape`, sent and received through the p2p layer's own
// batched UDP I/O (udp_send_batch and UdpReceiver, with the offloads the kernel grants), on sockets
// with the endpoint's buffer sizes. Flow-controlled: the sender keeps at most half the receive
// buffer unreceived, so the receiver is not overrun; what is still unreceived after 100 ms without an
// arrival is counted as lost and the run goes on.
AnchorResult udp_offload_anchor(size_t total, UdpSendShape shape);

// `total` bytes over one TCP connection on 127.0.0.1, written `write_bytes` at a time and read into a
// buffer of the same size, with the kernel's default buffer sizes (auto-tuned).
AnchorResult tcp_anchor(size_t total, size_t write_bytes);

}  // namespace brv::bench
