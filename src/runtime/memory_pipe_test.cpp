// The in-memory byte pipe: ends of stream, closes from either side, back-pressure and a concurrent
// transfer checked byte for byte.
#include <cstdint>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/memory_pipe.h"
#include "runtime/runtime.h"

namespace brv {
namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reads until the end or an error: the bytes, the sizes of the reads, and the error if any.
struct ReadAll {
  std::string data;
  std::vector<size_t> reads;
  std::optional<Error> error;
};

asio::awaitable<ReadAll> read_all(ByteReader& reader, size_t buf_size = 64) {
  ReadAll out;
  std::vector<uint8_t> buf(buf_size);
  for (;;) {
    Result<size_t> n = co_await reader.read_some(buf);
    if (!n.ok()) {
      out.error = n.error();
      co_return out;
    }
    if (*n == 0) co_return out;
    out.reads.push_back(*n);
    out.data.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

class MemoryPipeTest : public ::testing::Test {
 protected:
  Runtime rt_{RuntimeOptions{.workers = 4, .blocking_threads = 2}};
};

TEST_F(MemoryPipeTest, WriterEndsAndReaderChunks) {
  struct Case {
    const char* name;
    size_t max_chunk;
    bool reset;
    std::string want;
    std::vector<size_t> want_reads;
    bool want_error;
  };
  const Case cases[] = {
      {"clean close", SIZE_MAX, false, "hello world", {11}, false},
      {"one byte per read", 1, false, "abc", {1, 1, 1}, false},
      {"chunks of four", 4, false, "hello world", {4, 4, 3}, false},
      {"reset drops what is buffered", SIZE_MAX, true, "", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPipe pipe = make_memory_pipe(rt_.executor(), {.max_read_chunk = c.max_chunk});
    const std::string sent = c.reset ? "lost" : c.want;
    ASSERT_TRUE(rt_.block_on(pipe.writer->write_all(bytes_of(sent))).ok());
    if (c.reset) {
      pipe.writer->reset();
    } else {
      pipe.writer->close();
    }
    ReadAll got = rt_.block_on(read_all(*pipe.reader));
    EXPECT_EQ(got.data, c.want);
    EXPECT_EQ(got.reads, c.want_reads);
    ASSERT_EQ(got.error.has_value(), c.want_error);
    if (got.error) {
      EXPECT_TRUE(got.error->is(ErrorKind::kClosed));
    }
    Status late = rt_.block_on(pipe.writer->write_all(bytes_of(std::string("x"))));
    ASSERT_FALSE(late.ok()) << "no writes after the writer ended";
    EXPECT_TRUE(late.error().is(ErrorKind::kClosed));
  }
}

TEST_F(MemoryPipeTest, ClosedOrDroppedReaderFailsTheWriter) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "closed");
    MemoryPipe pipe = make_memory_pipe(rt_.executor());
    if (drop) {
      pipe.reader.reset();
    } else {
      pipe.reader->close();
      std::vector<uint8_t> buf(4);
      Result<size_t> r = rt_.block_on(pipe.reader->read_some(buf));
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().is(ErrorKind::kClosed));
    }
    Status s = rt_.block_on(pipe.writer->write_all(bytes_of(std::string("data"))));
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is(ErrorKind::kClosed));
  }
}

TEST_F(MemoryPipeTest, DroppedWriterFinishesCleanly) {
  MemoryPipe pipe = make_memory_pipe(rt_.executor());
  ASSERT_TRUE(rt_.block_on(pipe.writer->write_all(bytes_of(std::string("tail")))).ok());
  pipe.writer.reset();
  ReadAll got = rt_.block_on(read_all(*pipe.reader));
  EXPECT_EQ(got.data, "tail");
  EXPECT_FALSE(got.error);
}

// A small capacity makes the writer wait for the reader; a reader on another strand and odd chunk
// sizes must still see every byte in order.
TEST_F(MemoryPipeTest, ConcurrentTransferWithBackPressure) {
  MemoryPipe pipe = make_memory_pipe(rt_.executor(), {.capacity = 7, .max_read_chunk = 5});
  std::string payload(200000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131) % 251);
  // The task owns the writer: once the reader has seen the end, the test may drop the rest of the
  // pipe while the writer is still returning from close().
  auto write = [](std::unique_ptr<MemoryPipeWriter> w, const std::string* data) -> asio::awaitable<void> {
    // Several writes of uneven sizes, then the end of the stream.
    size_t off = 0, step = 1;
    while (off < data->size()) {
      const size_t n = std::min(step, data->size() - off);
      Status s = co_await w->write_all(bytes_of(*data).subspan(off, n));
      if (!s.ok()) co_return;
      off += n;
      step = step % 997 + 13;
    }
    w->close();
  };
  rt_.spawn(write(std::move(pipe.writer), &payload));
  ReadAll got = rt_.block_on(read_all(*pipe.reader, 3));
  ASSERT_FALSE(got.error);
  EXPECT_TRUE(got.data == payload) << "corrupted transfer";
}

}  // namespace
}  // namespace brv
