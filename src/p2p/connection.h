// A QUIC connection to a peer endpoint and its streams. Handles are cheap to copy and usable from
// several tasks at once; every call hops to the endpoint's strand and resumes on the caller's executor.
// When the last handle to a connection (streams included) goes away, the connection closes with code 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "p2p/close_cause.h"
#include "p2p/endpoint_id.h"
#include "p2p/path_snapshot.h"
#include "runtime/byte_stream.h"

namespace brv::p2p {

class QuicConnection;
struct ConnectionShared;

// Default bound of RecvStream::read_to_end callers: the largest video packet.
inline constexpr size_t kMaxStreamRead = 16 * 1024 * 1024;

class SendStream final : public ByteWriter {
 public:
  SendStream(SendStream&&) noexcept = default;
  SendStream& operator=(SendStream&&) noexcept;
  ~SendStream() override;

  // Waits while too much of this stream is unacknowledged; fails once the peer stops the stream or
  // the connection ends.
  asio::awaitable<Status> write_all(std::span<const uint8_t> data) override;
  // Ends the stream after the data written so far. Dropping the stream does the same.
  void finish();
  // finish(), then wait until the peer has acknowledged every byte, at most `bound`.
  asio::awaitable<Status> finish_and_wait_acked(std::chrono::milliseconds bound);
  // Waits until at most `unsent` bytes of what was written (the stream's end counts as one) have not
  // gone out on the path yet, at most `bound` (a kTimeout error then). A background stream's data
  // waits for room in the path (see SendPriority).
  asio::awaitable<Status> wait_sent(uint64_t unsent, std::chrono::milliseconds bound);

 private:
  friend class Connection;
  SendStream(std::shared_ptr<ConnectionShared> c, int64_t id) : c_(std::move(c)), id_(id) {}
  void release();
  std::shared_ptr<ConnectionShared> c_;
  int64_t id_ = -1;
};

class RecvStream final : public ByteReader {
 public:
  RecvStream(RecvStream&&) noexcept = default;
  RecvStream& operator=(RecvStream&&) noexcept;
  ~RecvStream() override;

  // At least one byte, or 0 once the peer finished the stream. Bytes are taken only when the call
  // completes, so a caller that stops waiting loses nothing.
  asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buf) override;
  // The whole stream; more than `limit` bytes fail with kTooLarge and stop the stream.
  asio::awaitable<Result<std::vector<uint8_t>>> read_to_end(size_t limit);

 private:
  friend class Connection;
  RecvStream(std::shared_ptr<ConnectionShared> c, int64_t id) : c_(std::move(c)), id_(id) {}
  void release();
  std::shared_ptr<ConnectionShared> c_;
  int64_t id_ = -1;
};

// How a stream's data shares the connection with other streams. A background stream sends only while
// no normal stream has data waiting, so bulk data (a video frame) never holds back a small message
// written after it (a click's answer); and only while the bytes in flight stay within what the path
// carries (its delivery rate over its round trip), so that what waits beyond that waits in the
// connection, where such a message overtakes it, not in the path's queues.
enum class SendPriority { kNormal, kBackground };

struct BiStream {
  SendStream send;
  RecvStream recv;
};

class Connection {
 public:
  explicit Connection(std::shared_ptr<QuicConnection> conn);

  // The peer's endpoint id, checked during the handshake.
  EndpointId remote_id() const;

  // Streams. Opening waits for the peer's stream credit; it fails only when the connection ends.
  asio::awaitable<Result<BiStream>> open_bi() const;
  asio::awaitable<Result<BiStream>> accept_bi() const;
  asio::awaitable<Result<SendStream>> open_uni(SendPriority priority = SendPriority::kNormal) const;
  asio::awaitable<Result<RecvStream>> accept_uni() const;

  // An application close the peer observes as {code, reason}. Idempotent.
  void close(uint64_t code, std::string_view reason) const;
  // Completes when the connection has ended, for whatever reason.
  asio::awaitable<CloseCause> closed() const;
  std::optional<CloseCause> close_cause() const;

  // The path's delivery rate in bytes per second, as measured from the acknowledgements of stream
  // data; none before the first measure.
  asio::awaitable<std::optional<double>> path_rate() const;
  // The bytes the path holds in flight without queueing (its rate over its round trip, with room to
  // grow); none before the first measure.
  asio::awaitable<std::optional<uint64_t>> path_holds() const;
  // While `held`, the caller has data it holds back until what it sent is acknowledged (a cap of its
  // own on what is unacknowledged, as the video sender keeps): the connection counts it as data
  // waiting for the path, so that the path's rate measured meanwhile is the path's and not the
  // caller's (path_holds then holds no more than the path carries). Never waits.
  void hold_back(bool held) const;
  // The real paths under the connection, the selected one and their round-trip times. Never waits.
  PathSnapshot paths() const;
  // Streams the connection still keeps state for; flat over a long run of finished streams.
  size_t stream_count() const;

 private:
  std::shared_ptr<ConnectionShared> c_;
};

}  // namespace brv::p2p
