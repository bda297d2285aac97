/*
 * Tests the framing layer end to end over in-memory pipes, from raw bytes up to the reader task
 * and the two writer stages. The fixture owns the runtime; block_on drives one coroutine to its
 * end from the test thread, and whatever must run beside it is spawned or put on a std::async
 * thread. Small read chunks split frames at awkward places, and manual clocks make time limits
 * elapse on command.
 */
#include "protocol/framing_io.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/control_writer_io.h"
#include "protocol/framing_codec.h"
#include "runtime/memory_pipe.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"

namespace brv {
namespace {

using Mode = ControlStreamReader::Mode;

class FramingIoTest : public ::testing::Test {
 protected:
  Runtime rt_{RuntimeOptions{2, 1}};

  // A pipe that hands out at most `chunk` bytes per read, so frames arrive in pieces.
  MemoryPipe pipe(size_t chunk = 3) {
    // The default of 3 is less than the 4-byte header, so even a length takes at least two reads
    // to arrive.
    MemoryPipeOptions o;
    o.max_read_chunk = chunk;
    return make_memory_pipe(rt_.executor(), o);
  }

  // Puts bytes on the stream without adding a header, for broken or partial frames. A failed
  // ASSERT here leaves only this helper, not the calling test.
  void write_raw(MemoryPipeWriter& w, Bytes bytes) {
    ASSERT_TRUE(rt_.block_on(w.write_all(bytes)).ok());
  }

  // Runs the queued writer's two stages to their end: the encoder until the outbox closes, then the
  // frame writer until its queue is drained or a write fails.
  Status write_queued(std::shared_ptr<ByteWriter> stream, ControlOutbox::Receiver outbox,
                      ControlBacklogLimit limit = {}) {
    auto [frames_tx, frames_rx] = ControlFrameQueue::create(rt_.executor());
    auto pending = std::make_shared<PendingControlBytes>();
    // Must be read before `limit` is moved into the encoder below.
    const bool unlimited = limit.max_bytes == SIZE_MAX;  // else the overflowing frame stays counted
    // The encoder finishes before the writer starts, so nothing is counted off meanwhile and the
    // backlog a test sees does not depend on timing. The caller must have closed the outbox or set
    // a limit that will be passed, or this call never returns.
    rt_.block_on(encode_control_messages(std::move(outbox), std::move(frames_tx), pending, std::move(limit)));
    Status written = rt_.block_on(write_control_frames(std::move(stream), std::move(frames_rx), pending));
    if (written.ok() && unlimited) {
      EXPECT_EQ(pending->bytes.load(), 0u) << "every written frame is counted off";
    }
    return written;
  }

  // Gives a body or an error as one string, so that a test can compare either with a single
  // EXPECT_EQ.
  std::string body_text(ControlStreamReader& r) {
    Result<Bytes> b = rt_.block_on(r.next_body());
    if (!b.ok()) return "error: " + b.error().joined();
    return std::string(b->begin(), b->end());
  }
};

TEST_F(FramingIoTest, BodiesComeBackWholeAndInOrderInEitherMode) {
  for (Mode mode : {Mode::kExact, Mode::kBuffered}) {
    MemoryPipe p = pipe();
    // At 3 bytes a read this body takes over 6,600 reads, so the decoder has to assemble it across
    // many feeds, with a small frame on each side to show that the boundaries hold.
    const std::string big(20000, 'b');
    for (const std::string& body : {std::string("{\"a\":1}"), big, std::string("{}")}) {
      ASSERT_TRUE(rt_.block_on(write_control_body(*p.writer, body)).ok());
    }
    p.writer->close();
    ControlStreamReader r(*p.reader, mode);
    EXPECT_EQ(body_text(r), "{\"a\":1}");
    EXPECT_EQ(body_text(r), big);
    EXPECT_EQ(body_text(r), "{}");
    EXPECT_EQ(body_text(r), "error: unexpected end of file");
    EXPECT_EQ(body_text(r), "error: unexpected end of file");  // stays failed
  }
}

TEST_F(FramingIoTest, HostileStreamsGiveTheirErrors) {
  // Both sides of the valid range are covered: a length of 0, and 0x00400001, which is 4,194,305
  // and one more than the limit. The last three end before any byte, inside the header, and with 1
  // of 5 body bytes present.
  const std::pair<Bytes, std::string> cases[] = {
      {{0, 0, 0, 0}, "invalid control message size 0"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "invalid control message size 4294967295"},
      {{0x00, 0x40, 0x00, 0x01, '{'}, "invalid control message size 4194305"},
      {{}, "unexpected end of file"},
      {{0, 0}, "unexpected end of file"},
      {{0, 0, 0, 5, '{'}, "early eof"},
  };
  for (const auto& [bytes, why] : cases) {
    MemoryPipe p = pipe();
    write_raw(*p.writer, bytes);
    p.writer->close();
    ControlStreamReader r(*p.reader, Mode::kBuffered);
    EXPECT_EQ(body_text(r), "error: " + why);
  }
  MemoryPipe reset = pipe();
  // The header promises 9 bytes and only one is sent, so the reader cannot finish the frame before
  // it meets the reset.
  write_raw(*reset.writer, {0, 0, 0, 9, '{'});
  reset.writer->reset();
  ControlStreamReader r(*reset.reader);
  Result<Bytes> b = rt_.block_on(r.next_body());
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(b.error().is(ErrorKind::kClosed));
}

TEST_F(FramingIoTest, WriterRefusesOversizeBodyAndLeavesTheStreamUntouched) {
  MemoryPipe p = pipe(SIZE_MAX);
  const std::string at_limit(kMaxControlMessageSize, 'x');
  // One byte over the limit is refused before the stream is used. Had any of it been written, the
  // read below would meet those bytes ahead of the body that is exactly at the limit.
  Status over = rt_.block_on(write_control_body(*p.writer, at_limit + "x"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().joined(), "control message exceeds max size");
  EXPECT_TRUE(over.error().is(ErrorKind::kTooLarge));
  ASSERT_TRUE(rt_.block_on(write_control_body(*p.writer, at_limit)).ok());
  ControlStreamReader r(*p.reader);
  EXPECT_EQ(body_text(r).size(), kMaxControlMessageSize);
}

TEST_F(FramingIoTest, ExactReaderLeavesTheNextFrameOnTheStream) {
  MemoryPipe p = pipe(SIZE_MAX);
  ASSERT_TRUE(rt_.block_on(write_control_body(*p.writer, "{\"first\":1}")).ok());
  ASSERT_TRUE(rt_.block_on(write_control_body(*p.writer, "{\"second\":2}")).ok());
  {
    // The pipe would hand out both frames at once, so only the size of the request holds the
    // reader back: 4 bytes, then 11 for this body. Anything it took beyond them would be lost with
    // it at the end of this scope.
    ControlStreamReader exact(*p.reader, Mode::kExact);
    EXPECT_EQ(body_text(exact), "{\"first\":1}");
  }
  ControlStreamReader later(*p.reader, Mode::kBuffered);
  EXPECT_EQ(body_text(later), "{\"second\":2}");
}

TEST_F(FramingIoTest, AnAbandonedWaitKeepsTheFrameThatHasBegun) {
  MemoryPipe p = pipe(2);
  const Bytes frame = make_control_frame("{\"type\":\"ping\"}").value();
  // The frame is 19 bytes long: these 9 are the header and 5 of the 15 body bytes, so next_body()
  // has to wait for more.
  write_raw(*p.writer, Bytes(frame.begin(), frame.begin() + 9));

  ControlStreamReader r(*p.reader, Mode::kBuffered);
  ManualClock clock;
  // block_on holds its thread until the read ends, so it runs on another one while this thread
  // moves the clock.
  auto waited = std::async(std::launch::async, [&] {
    return rt_.block_on(with_timeout(r.next_body(), std::chrono::seconds(1), clock));
  });
  // The time-out must be sleeping on the clock before the clock moves; advanced too early, the
  // second could pass before the deadline is set and the wait would not end.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::seconds(1));
  Result<Bytes> first = waited.get();
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().is(ErrorKind::kTimeout));

  // The time-out ended the wait from outside, so the reader recorded no failure. The bytes it had
  // taken are still in its decoder, and the remaining 10 complete the same frame.
  write_raw(*p.writer, Bytes(frame.begin() + 9, frame.end()));
  EXPECT_EQ(body_text(r), "{\"type\":\"ping\"}");
}

ControlMessage hello() {
  msg::Hello h;
  h.secret_b32 = "AEBAGBAFAYDQQCIKBMGA2DQPCA";
  h.helper_name = "Ann";
  return h;
}

// The timestamp serves as a sequence number: tests compare whole messages, so a lost, repeated or
// reordered ping shows up as a mismatch.
ControlMessage ping(uint64_t ts) {
  msg::Ping p;
  p.ts_us = ts;
  return p;
}

TEST_F(FramingIoTest, MessagesRoundTripAndBadBodiesNameTheReaderError) {
  MemoryPipe p = pipe();
  ASSERT_TRUE(rt_.block_on(write_control_message(*p.writer, hello())).ok());
  ASSERT_TRUE(rt_.block_on(write_control_message(*p.writer, ping(7))).ok());
  // Written as raw bodies, because these two are well framed but are not valid messages: one has
  // an unknown type, the other lacks a field.
  ASSERT_TRUE(rt_.block_on(write_control_body(*p.writer, R"({"type":"status"})")).ok());
  ASSERT_TRUE(rt_.block_on(write_control_body(*p.writer, R"({"type":"ping"})")).ok());

  // Each call makes its own reader, which works on a shared stream only because exact mode takes
  // nothing past its frame.
  EXPECT_EQ(rt_.block_on(read_control_message(*p.reader)).value(), hello());
  EXPECT_EQ(rt_.block_on(read_control_message(*p.reader)).value(), ping(7));
  Result<ControlMessage> unknown = rt_.block_on(read_control_message(*p.reader));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "failed to deserialize control message");
  ASSERT_EQ(unknown.error().chain().size(), 2u);
  // rfind with position 0 is a prefix test, so text that the JSON reader adds after this part does
  // not matter.
  EXPECT_EQ(unknown.error().chain()[1].rfind("unknown variant `status`", 0), 0u) << unknown.error().joined();
  // The stream stays aligned after a bad body: the next frame reads on its own.
  Result<ControlMessage> missing = rt_.block_on(read_control_message(*p.reader));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().joined().rfind("failed to deserialize control message: missing field `ts_us`", 0), 0u)
      << missing.error().joined();
}

TEST_F(FramingIoTest, LengthEndingInsideACharacterFailsAsABadBody) {
  MemoryPipe p = pipe();
  const std::string whole = "{\"type\":\"rejected\",\"reason\":\"caf\xC3\xA9\"}";
  // Keeps the first byte of a two-byte UTF-8 character and drops the second. That makes 33 bytes,
  // which is the column in the expected error. The header also says 33, so the frame is whole and
  // the failure comes from the JSON reader, not from the framing.
  const std::string cut = whole.substr(0, whole.find('\xC3') + 1);
  write_raw(*p.writer, make_control_frame(cut).value());
  Result<ControlMessage> r = rt_.block_on(read_control_message(*p.reader));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().joined(),
            "failed to deserialize control message: EOF while parsing a string at line 1 column 33");
}

TEST_F(FramingIoTest, TimedReadGivesTheMessageTheErrorOrElapsed) {
  {
    MemoryPipe p = pipe();
    ASSERT_TRUE(rt_.block_on(write_control_message(*p.writer, hello())).ok());
    // This clock is never advanced, so the limit cannot elapse and the result must come from the
    // stream.
    ManualClock clock;
    auto r = rt_.block_on(read_control_message_timeout(*p.reader, std::chrono::seconds(10), clock));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, std::optional<ControlMessage>(hello()));
  }
  {
    MemoryPipe p = pipe();
    p.writer->close();
    ManualClock clock;
    auto r = rt_.block_on(read_control_message_timeout(*p.reader, std::chrono::seconds(10), clock));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().joined(), "unexpected end of file");
  }
  {
    MemoryPipe silent = pipe();
    ManualClock clock;
    auto waited = std::async(std::launch::async, [&] {
      return rt_.block_on(read_control_message_timeout(*silent.reader, std::chrono::seconds(10), clock));
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // At 9 of 10 seconds the read must still be pending. The 20 ms are real time, giving a wait
    // that ends too early the chance to show itself; one more second then reaches the limit
    // exactly.
    clock.advance(std::chrono::seconds(9));
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock.advance(std::chrono::seconds(1));
    auto r = waited.get();
    // An elapsed limit is a success holding nullopt, unlike the closed stream above, which is an
    // error.
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
  }
}

TEST_F(FramingIoTest, ReaderTaskHandsOnWholeMessagesThenTheEndingError) {
  MemoryPipe p = pipe(2);
  std::shared_ptr<ByteReader> reader = std::move(p.reader);
  auto [tx, rx] = ControlInbox::create(rt_.executor(), kControlReadAhead);
  rt_.spawn(run_control_reader(reader, std::move(tx)));  // the queue closes when the task ends

  ASSERT_TRUE(rt_.block_on(write_control_message(*p.writer, hello())).ok());
  ASSERT_TRUE(rt_.block_on(write_control_message(*p.writer, ping(1))).ok());
  // A frame cut off after 1 of its 9 body bytes, so the stream ends inside a body.
  write_raw(*p.writer, {0, 0, 0, 9, '{'});
  p.writer->close();

  std::vector<std::string> seen;
  for (;;) {
    std::optional<Result<ControlMessage>> item = rt_.block_on(rx.recv());
    // The queue closes only when the task lets go of its sender, so leaving this loop also shows
    // that the task returned after the error.
    if (!item) break;
    seen.push_back(item->ok() ? std::string(control_message_type(**item)) : "error: " + item->error().joined());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"hello", "ping", "error: early eof"}));
}

// Counts the bytes a reader has taken from the stream beneath it.
class CountingReader final : public ByteReader {
 public:
  explicit CountingReader(std::unique_ptr<ByteReader> inner) : inner_(std::move(inner)) {}
  asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buf) override {
    Result<size_t> n = co_await inner_->read_some(buf);
    if (n.ok()) taken += *n;
    co_return n;
  }
  // Atomic because the reader task adds to it on a runtime thread while the test thread loads it.
  std::atomic<size_t> taken{0};

 private:
  std::unique_ptr<ByteReader> inner_;
};

TEST_F(FramingIoTest, ReaderTaskReadsOnlyAFewMessagesAheadOfItsConsumer) {
  // A peer's flood is all on the stream at once; the reader may take only what its consumer can be
  // handed soon, so the rest stays with the transport (whose flow control then holds the peer back).
  constexpr int kFlood = 400;
  constexpr size_t kChunk = 64;
  MemoryPipe p = pipe(kChunk);
  // All timestamps in the flood, 1,000,000 to 1,000,399, have seven digits, so every frame is as
  // long as this one and the bound can be counted in frames.
  Bytes one = encode_control_frame(ping(1'000'000)).value();
  for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(rt_.block_on(write_control_message(*p.writer, ping(1'000'000 + i))).ok());
  p.writer->close();
  auto counting = std::make_shared<CountingReader>(std::move(p.reader));
  auto [tx, rx] = ControlInbox::create(rt_.executor(), kControlReadAhead);
  rt_.spawn(run_control_reader(counting, std::move(tx)));

  // At any moment: the messages handed over, those waiting in the inbox, the one the reader holds
  // and the rest of one read chunk.
  for (int received = 0; received < kFlood; ++received) {
    // Before the first receive this allows 5 frames and 64 bytes: four messages in the inbox, one
    // held by the reader and one chunk. A slower reader only takes less, so the check does not
    // depend on scheduling.
    const size_t bound = (received + kControlReadAhead + 1) * one.size() + kChunk;
    ASSERT_LE(counting->taken.load(), bound) << "after " << received << " messages";
    std::optional<Result<ControlMessage>> item = rt_.block_on(rx.recv());
    ASSERT_TRUE(item && item->ok());
    EXPECT_EQ(**item, ping(1'000'000 + received));
  }
  std::optional<Result<ControlMessage>> end = rt_.block_on(rx.recv());
  ASSERT_TRUE(end && !end->ok()) << "the stream's end comes last";
}

TEST_F(FramingIoTest, WriterTaskDropsAnOversizeMessageAndGoesOn) {
  MemoryPipe p = pipe(SIZE_MAX);
  std::shared_ptr<ByteWriter> writer = std::move(p.writer);
  auto [tx, rx] = ControlOutbox::create(rt_.executor());
  msg::SetClipboard huge;
  // The text alone fills the limit, so the JSON around it takes the body over. The encoder drops
  // it before counting any bytes, which is why write_queued still finds the counter at zero.
  huge.text.assign(kMaxControlMessageSize, 'c');
  huge.actor = Actor::human("Ann");
  tx.send(hello());
  tx.send(huge);
  tx.send(ping(2));
  tx.close();
  EXPECT_TRUE(write_queued(writer, std::move(rx)).ok());

  EXPECT_EQ(rt_.block_on(read_control_message(*p.reader)).value(), hello());
  EXPECT_EQ(rt_.block_on(read_control_message(*p.reader)).value(), ping(2));

  // A stream error ends the writer with that error.
  auto [tx2, rx2] = ControlOutbox::create(rt_.executor());
  // With the read end closed, encoding still succeeds and the failure comes from the write itself.
  p.reader->close();
  tx2.send(ping(3));
  tx2.close();
  Status s = write_queued(writer, std::move(rx2));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(ErrorKind::kClosed));
}

TEST_F(FramingIoTest, WriterPastItsBacklogLimitReportsTheOverflowAndStops) {
  MemoryPipe p = pipe(SIZE_MAX);
  std::shared_ptr<ByteWriter> writer = std::move(p.writer);
  auto [tx, rx] = ControlOutbox::create(rt_.executor());
  // Timestamps 1 to 3 have one digit each, so the three frames have equal length.
  const size_t one = encode_control_frame(ping(1)).value().size();
  for (int i = 1; i <= 3; ++i) tx.send(ping(i));
  tx.close();
  std::vector<size_t> overflows;
  // The running totals are one, two and three frames. The second equals the limit and is accepted;
  // the third passes it, is reported and is never queued.
  ControlBacklogLimit limit{2 * one, [&overflows](size_t waiting) { overflows.push_back(waiting); }};
  // The overflow closes the frame queue but does not empty it, so the writer still sends the two
  // accepted frames and ends with success.
  EXPECT_TRUE(write_queued(writer, std::move(rx), std::move(limit)).ok());
  EXPECT_EQ(overflows, std::vector<size_t>{3 * one}) << "reported once, with what would wait";
  writer.reset();  // the last reference: the stream ends
  EXPECT_EQ(rt_.block_on(read_control_message(*p.reader)).value(), ping(1));
  EXPECT_EQ(rt_.block_on(read_control_message(*p.reader)).value(), ping(2));
  // The stream has to have ended by now, or this read would wait for a third frame instead of
  // failing.
  EXPECT_FALSE(rt_.block_on(read_control_message(*p.reader)).ok()) << "nothing past the limit is written";
}

}  // namespace
}  // namespace brv
