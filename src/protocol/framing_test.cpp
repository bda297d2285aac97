/*
 * Checks control frames, a 4-byte big-endian length followed by the body, from the writing and the
 * reading side. Most inputs for the decoder are built by hand or by the writer, then pushed in
 * with feed() and drained with next(). The tests share no state: a decoder is made afresh wherever
 * one is needed, because a bad length leaves it failed for good.
 */
#include "protocol/framing.h"

#include <string>

#include <gtest/gtest.h>

namespace brv {
namespace {

Bytes raw(std::initializer_list<uint8_t> b) { return Bytes(b); }

// The body must fit the size limit, as value() is taken without a check.
Bytes frame_of(std::string_view body) { return make_control_frame(body).value(); }

TEST(ControlFrameTest, WriterFramesUpToTheLimitAndRefusesOneByteMore) {
  const Bytes small = frame_of("{}");
  EXPECT_EQ(small, (Bytes{0, 0, 0, 2, '{', '}'}));

  const std::string at_limit(kMaxControlMessageSize, 'x');
  const Bytes big = frame_of(at_limit);
  EXPECT_EQ(big.size(), kMaxControlMessageSize + 4);
  EXPECT_EQ(load_be32(big.data()), kMaxControlMessageSize);

  auto over = make_control_frame(at_limit + "x");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().joined(), "control message exceeds max size");
  EXPECT_TRUE(over.error().is(ErrorKind::kTooLarge));
}

TEST(ControlFrameTest, DecoderRefusesBadLengthsBeforeSizingAnything) {
  const std::pair<Bytes, std::string> cases[] = {
      {raw({0, 0, 0, 0}), "invalid control message size 0"},
      {raw({0xFF, 0xFF, 0xFF, 0xFF}), "invalid control message size 4294967295"},
      {raw({0x00, 0x40, 0x00, 0x01}), "invalid control message size 4194305"},
  };
  // 0x00400001 is 4194305, 4 MiB plus one. Four header bytes are enough for the refusal; no body
  // byte has been fed.
  for (const auto& [bytes, text] : cases) {
    ControlFrameDecoder d;
    d.feed(bytes);
    auto r = d.next();
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().joined(), text);
    // The stream is misaligned now: more bytes do not revive the decoder.
    d.feed(frame_of("{}"));
    EXPECT_FALSE(d.next().ok());
  }
}

TEST(ControlFrameTest, DecoderReassemblesFramesFedOneByteAtATime) {
  Bytes stream = frame_of(R"({"type":"ping","id":1})");
  const Bytes second = frame_of(R"({"type":"ping","id":2})");
  stream.insert(stream.end(), second.begin(), second.end());

  ControlFrameDecoder d;
  std::vector<std::string> bodies;
  for (uint8_t b : stream) {
    // A reader may use wanted() as its next read size, so it must not drop to 0, even between two
    // frames.
    EXPECT_GE(d.wanted(), 1u);
    d.feed(ByteSpan(&b, 1));
    while (true) {
      auto r = d.next();
      ASSERT_TRUE(r.ok());
      // An ok but empty result means that the frame is still incomplete, not that something
      // failed.
      if (!*r) break;
      bodies.emplace_back((*r)->begin(), (*r)->end());
    }
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"type":"ping","id":1})", R"({"type":"ping","id":2})"}));
  EXPECT_FALSE(d.in_frame());
}

TEST(ControlFrameTest, WantedNeverReachesPastTheCurrentFrame) {
  ControlFrameDecoder d;
  EXPECT_EQ(d.wanted(), 4u);
  d.feed(raw({0, 0}));
  EXPECT_EQ(d.wanted(), 2u);
  d.feed(raw({0, 5, '{'}));
  EXPECT_EQ(d.wanted(), 4u);
  // The header said 5 and one body byte has come, so these four bytes complete the frame. It has
  // not been taken with next(), and wanted() then gives 1.
  d.feed(as_bytes("}\"x\""));
  EXPECT_EQ(d.wanted(), 1u);
}

TEST(ControlFrameTest, EndOfStreamErrorSaysWhereTheStreamStopped) {
  const std::pair<Bytes, std::string> cases[] = {
      {raw({}), "unexpected end of file"},
      {raw({0, 0}), "unexpected end of file"},
      {raw({0, 0, 0, 5, '{'}), "early eof"},
  };
  // Stopping before or inside the header gives one text, stopping inside the body the other.
  // next() itself stays ok in these cases, so the caller has to ask for the error once the stream
  // ends.
  for (const auto& [bytes, text] : cases) {
    ControlFrameDecoder d;
    d.feed(bytes);
    ASSERT_TRUE(d.next().ok());
    EXPECT_EQ(d.end_of_stream_error().joined(), text);
    EXPECT_TRUE(d.end_of_stream_error().is(ErrorKind::kClosed));
  }
}

}  // namespace
}  // namespace brv
