// Abstract async byte streams: the control stream's framing reads and writes through these, so it runs
// over the peer-to-peer layer's QUIC streams and over in-memory pipes in tests alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <asio/awaitable.hpp>

#include "base/result.h"

namespace brv {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads at least one byte into `buf` (buf is never empty) and returns how many; 0 means the peer
  // finished the stream cleanly. Bytes that arrived are never lost between calls.
  virtual asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buf) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes every byte or fails; a failure leaves the stream unusable.
  virtual asio::awaitable<Status> write_all(std::span<const uint8_t> data) = 0;
};

}  // namespace brv
