// An in-memory byte pipe implementing ByteReader/ByteWriter, standing in for a peer-to-peer stream in
// tests. Either end can be closed: the writer finishes cleanly (close) or aborts (reset); the reader
// can stop reading (close), after which writes fail. Each end belongs to one task at a time; close and
// reset may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/result.h"
#include "runtime/byte_stream.h"

namespace brv {

struct MemoryPipeOptions {
  // Bytes buffered before write_all waits for the reader.
  size_t capacity = std::numeric_limits<size_t>::max();
  // Most bytes one read_some returns, to exercise readers that must reassemble pieces.
  size_t max_read_chunk = std::numeric_limits<size_t>::max();
};

namespace runtime_internal {
struct PipeState;
}

class MemoryPipeReader final : public ByteReader {
 public:
  explicit MemoryPipeReader(std::shared_ptr<runtime_internal::PipeState> state);
  // Dropping the reader closes it.
  ~MemoryPipeReader() override;

  // Buffered bytes first; then 0 once the writer closed, or an Error of kind kClosed once the writer
  // reset the stream or this reader was closed. Cancellable: a cancelled read throws
  // asio::system_error and consumes nothing.
  asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buf) override;

  // Stops reading: buffered bytes are dropped and the writer's writes fail with kind kClosed.
  void close();

 private:
  std::shared_ptr<runtime_internal::PipeState> state_;
};

class MemoryPipeWriter final : public ByteWriter {
 public:
  explicit MemoryPipeWriter(std::shared_ptr<runtime_internal::PipeState> state);
  // Dropping the writer finishes the stream cleanly, like close().
  ~MemoryPipeWriter() override;

  // Fails with kind kClosed once the reader closed or this writer was closed or reset. With a finite
  // capacity it waits for room; bytes already accepted before a failure stay readable.
  asio::awaitable<Status> write_all(std::span<const uint8_t> data) override;

  // Finishes the stream: the reader gets the buffered bytes, then 0.
  void close();
  // Aborts the stream: the reader's next read fails (buffered bytes are dropped).
  void reset();

 private:
  std::shared_ptr<runtime_internal::PipeState> state_;
};

struct MemoryPipe {
  std::unique_ptr<MemoryPipeReader> reader;
  std::unique_ptr<MemoryPipeWriter> writer;
};

// Any thread.
MemoryPipe make_memory_pipe(const asio::any_io_executor& executor, MemoryPipeOptions options = {});

}  // namespace brv
