// What the source files of QuicConnection share: the per-stream state, the send window and the
// errors every part reports. Private to src/p2p/.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <ngtcp2/ngtcp2.h>

#include "base/result.h"
#include "p2p/close_cause.h"
#include "p2p/quic_connection.h"

namespace brv::p2p {

// Buffered, not yet acknowledged bytes per stream before write_all waits.
inline constexpr uint64_t kSendWindow = 1 << 20;
// Packets background streams may have in flight beyond the path's estimate: so that a path that
// carries less than a packet in a round trip still carries something.
inline constexpr uint64_t kAckAllowancePackets = 2;
// Received stream data is kept in chunks of at least this size.
inline constexpr size_t kReceiveChunk = 16 * 1024;

inline ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

inline Error closed_error(const std::optional<CloseCause>& cause) {
  return Error(cause ? "connection lost: " + cause->to_string() : "connection lost", ErrorKind::kClosed);
}

// Why a connection never got established, e.g. "handshake failed: closed by peer: TLS alert 120".
inline Error handshake_error(const std::optional<CloseCause>& cause) {
  if (cause && cause->kind == CloseCause::Kind::kHandshakeTimeout) {
    return Error("handshake timed out", ErrorKind::kTimeout);
  }
  return Error(cause ? "handshake failed: " + cause->to_string() : "handshake failed", ErrorKind::kRefused);
}

struct QuicConnection::Stream {
  int64_t id = 0;
  bool ngtcp2_closed = false;
  bool send_released = false;
  bool recv_released = false;
  // Send side: chunks hold every byte from `chunks_base` (the oldest unacknowledged) on; ngtcp2 keeps
  // pointers into them until they are acknowledged.
  std::deque<Bytes> chunks;
  uint64_t chunks_base = 0;
  uint64_t queued = 0, sent = 0, acked = 0;
  bool fin_queued = false, fin_sent = false, blocked = false, in_send_queue = false;
  bool announced = true;  // false until a new local bidirectional stream's first frame went out
  bool background = false;  // queued behind every normal stream (SendPriority::kBackground)
  std::optional<Error> send_error;
  std::vector<CompletionPtr<Status>> write_waiters;
  std::vector<CompletionPtr<Status>> ack_waiters;
  struct SentWaiter {
    uint64_t unsent;  // completes once at most this much is left to send
    CompletionPtr<Status> c;
  };
  std::vector<SentWaiter> sent_waiters;
  // Receive side.
  std::deque<Bytes> rbuf;
  size_t rfront = 0;
  uint64_t rbuffered = 0;
  bool fin_received = false;
  bool readable = false;  // listed in readable_
  std::optional<uint64_t> reset_code;
  CompletionPtr<Result<Bytes>> reader;
  // A reader that takes bytes straight into its own buffer (`into`), which stays valid while the
  // completion is pending; never both readers at once.
  CompletionPtr<Result<size_t>> into_reader;
  std::span<uint8_t> into;
  size_t read_max = 0;  // the most bytes the whole-stream reader accepts
  Bytes whole;          // gathered so far for the whole-stream reader
  uint64_t credited_ahead = 0;
};

}  // namespace brv::p2p
