/*
 * Passes bytes from one writer to one reader through a mutex-guarded deque that both ends share.
 * Each end repeats a non-blocking attempt under the lock and waits on its own signal when it can't
 * go on; reads that free room wake the writer, while new bytes or an ending wake the reader. The
 * closing flags are set but never cleared, so an ended side stays ended.
 */
#include "runtime/memory_pipe.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/waiter_list.h"

namespace brv {
namespace runtime_internal {

struct PipeState {
  PipeState(const asio::any_io_executor& ex, MemoryPipeOptions o)
      : options(o), readable(ex), writable(ex) {}

  const MemoryPipeOptions options;
  std::mutex mu;
  std::deque<uint8_t> bytes;
  bool writer_closed = false;
  bool writer_reset = false;
  bool reader_closed = false;
  // Raised through handles taken under `mu`: once a side has seen the other's last change it may
  // drop this state at once, even while the other is still returning from that change.
  WakeSignal readable;  // raised for the reader: bytes arrived or the writer ended
  WakeSignal writable;  // raised for the writer: room freed or the reader closed

  enum class ReadOutcome { kData, kEnd, kReset, kReadAfterClose, kWait };

  // Copies what is buffered into `buf` (kData, with `n` set) or says why nothing was copied.
  ReadOutcome try_read(std::span<uint8_t> buf, size_t& n) {
    std::shared_ptr<WaiterList> wake;
    {
      std::lock_guard lock(mu);
      // The order of these checks sets what the reader sees: its own close first, then a reset,
      // then buffered bytes, and a clean end only once the buffer is empty.
      if (reader_closed) return ReadOutcome::kReadAfterClose;
      if (writer_reset) return ReadOutcome::kReset;
      if (bytes.empty()) return writer_closed ? ReadOutcome::kEnd : ReadOutcome::kWait;
      // With 11 bytes buffered, a 64-byte buf and a chunk limit of 4, successive reads give 4, 4
      // and 3. An empty buf would give 0, which read_some's callers take for the end of the
      // stream.
      n = std::min({bytes.size(), buf.size(), options.max_read_chunk});
      std::copy_n(bytes.begin(), n, buf.begin());
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      wake = writable.waker();
    }
    wake->raise();
    return ReadOutcome::kData;
  }

  // Appends as much of data[offset..] as fits and advances `offset`; nullopt when the writer must wait
  // for room.
  std::optional<Status> try_write(std::span<const uint8_t> data, size_t& offset) {
    size_t n = 0;
    std::shared_ptr<WaiterList> wake;
    {
      std::lock_guard lock(mu);
      if (reader_closed) return Status(Error("the reader closed the stream", ErrorKind::kClosed));
      if (writer_closed || writer_reset) {
        return Status(Error("write after the stream was finished", ErrorKind::kClosed));
      }
      // With capacity 7 and 5 bytes buffered, room is 2: a 6-byte write appends 2 and waits with 4
      // left.
      const size_t room = options.capacity > bytes.size() ? options.capacity - bytes.size() : 0;
      n = std::min(room, data.size() - offset);
      bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                   data.begin() + static_cast<std::ptrdiff_t>(offset + n));
      offset += n;
      if (n > 0) wake = readable.waker();
    }
    if (wake) wake->raise();
    // An empty write succeeds here even when the buffer is full, provided neither side has ended.
    if (offset == data.size()) return Status();
    return std::nullopt;
  }

  void close_reader() {
    // Declared outside the lock's scope so that the discarded bytes are freed after unlocking.
    std::deque<uint8_t> dropped;
    std::shared_ptr<WaiterList> wake;
    {
      std::lock_guard lock(mu);
      reader_closed = true;
      dropped.swap(bytes);
      wake = writable.waker();
    }
    wake->raise();
  }

  void end_writer(bool reset) {
    std::deque<uint8_t> dropped;
    std::shared_ptr<WaiterList> wake;
    {
      std::lock_guard lock(mu);
      // The first ending wins: the destructor's clean close can't undo a reset, and a reset after
      // close() leaves the buffered bytes readable.
      if (writer_closed || writer_reset) return;
      if (reset) {
        writer_reset = true;
        dropped.swap(bytes);
      } else {
        writer_closed = true;
      }
      wake = readable.waker();
    }
    wake->raise();
  }
};

}  // namespace runtime_internal

MemoryPipeReader::MemoryPipeReader(std::shared_ptr<runtime_internal::PipeState> state)
    : state_(std::move(state)) {}

MemoryPipeReader::~MemoryPipeReader() { state_->close_reader(); }

asio::awaitable<Result<size_t>> MemoryPipeReader::read_some(std::span<uint8_t> buf) {
  using Outcome = runtime_internal::PipeState::ReadOutcome;
  for (;;) {
    size_t n = 0;
    switch (state_->try_read(buf, n)) {
      case Outcome::kData: co_return n;
      case Outcome::kEnd: co_return size_t{0};
      case Outcome::kReset: co_return Error("the stream was reset", ErrorKind::kClosed);
      case Outcome::kReadAfterClose:
        co_return Error("read after the stream was closed", ErrorKind::kClosed);
      case Outcome::kWait: break;
    }
    co_await state_->readable.wait();
  }
}

void MemoryPipeReader::close() { state_->close_reader(); }

MemoryPipeWriter::MemoryPipeWriter(std::shared_ptr<runtime_internal::PipeState> state)
    : state_(std::move(state)) {}

MemoryPipeWriter::~MemoryPipeWriter() { state_->end_writer(false); }

asio::awaitable<Status> MemoryPipeWriter::write_all(std::span<const uint8_t> data) {
  // The offset survives each wait, so a retry continues after the bytes already accepted. The
  // caller's data must stay valid until the write completes.
  size_t offset = 0;
  for (;;) {
    std::optional<Status> outcome = state_->try_write(data, offset);
    if (outcome) co_return std::move(*outcome);
    co_await state_->writable.wait();
  }
}

void MemoryPipeWriter::close() { state_->end_writer(false); }

void MemoryPipeWriter::reset() { state_->end_writer(true); }

MemoryPipe make_memory_pipe(const asio::any_io_executor& executor, MemoryPipeOptions options) {
  // A capacity of 0 would make a non-empty write wait forever, and a chunk limit of 0 would make
  // buffered data look like the end of the stream, so both are raised to 1.
  options.capacity = std::max<size_t>(options.capacity, 1);
  options.max_read_chunk = std::max<size_t>(options.max_read_chunk, 1);
  auto state = std::make_shared<runtime_internal::PipeState>(executor, options);
  return {std::make_unique<MemoryPipeReader>(state), std::make_unique<MemoryPipeWriter>(state)};
}

}  // namespace brv
