/*
 * Checks the hasher in three ways: against known vectors, against itself when the same bytes
 * arrive in different slices, and against the portable backend. The Blake3Test cases run with one
 * backend forced by the fixture, while the last test takes the default. Slicing tests compare two
 * results of the same code, so they prove consistency only; the vectors and the one literal digest
 * tie the results to fixed values.
 */
#include "base/blake3.h"

#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brv {
namespace {

std::string hex(ByteSpan b) {
  std::string s;
  for (uint8_t x : b) s += fmt::format("{:02x}", x);
  return s;
}

// The period 251 does not divide the chunk length, so neighbouring chunks differ: chunk 1 starts
// with 1024 % 251 = 20, not 0. Swapped or repeated chunks would therefore change the digest.
Bytes vector_input(size_t n) {
  Bytes in(n);
  for (size_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(i % 251);
  return in;
}

// If the file cannot be opened, the text stays empty and parse throws, so the test fails instead
// of running without cases.
nlohmann::json load_vectors() {
  std::ifstream f(std::string(BRV_TEST_DATA_DIR) + "/blake3_test_vectors.json");
  std::stringstream ss;
  ss << f.rdbuf();
  return nlohmann::json::parse(ss.str());
}

// The slice must not be 0, or the loop would never advance. The last piece is cut to what remains:
// 31745 bytes in slices of 4096 end with one of 3073.
Blake3::Digest hash_in_slices(ByteSpan in, size_t slice) {
  Blake3 h;
  for (size_t pos = 0; pos < in.size(); pos += slice) {
    h.update(in.subspan(pos, std::min(slice, in.size() - pos)));
  }
  return h.finalize();
}

// Every test below runs once per backend this CPU supports (portable, SSE4.1, AVX2).
class Blake3Test : public ::testing::TestWithParam<Blake3Backend> {
 protected:
  // Built before the test body and destroyed after it, so the backend is forced for the whole
  // body.
  ForceBlake3Backend force_{GetParam()};
};

TEST_P(Blake3Test, MatchesOfficialVectorsWholeAndExtended) {
  const nlohmann::json vectors = load_vectors();
  // An empty or truncated list would let the loop below pass without checking much.
  ASSERT_GT(vectors["cases"].size(), 30u);
  for (const auto& c : vectors["cases"]) {
    const size_t n = c["input_len"].get<size_t>();
    const std::string expected = c["hash"].get<std::string>();
    const Bytes in = vector_input(n);

    // The vectors hold extended output in hex; its first 64 digits are the 32-byte digest.
    EXPECT_EQ(hex(Blake3::hash(in)), expected.substr(0, 64)) << "len " << n;

    Blake3 h;
    h.update(in);
    Bytes xof(expected.size() / 2);
    h.finalize_xof(xof);
    EXPECT_EQ(hex(xof), expected) << "len " << n;

    // Fed after a one-byte first slice, every chunk reaches the batches at a different offset.
    if (n > 1) {
      Blake3 split;
      split.update(ByteSpan(in).first(1));
      split.update(ByteSpan(in).subspan(1));
      EXPECT_EQ(hex(split.finalize()), expected.substr(0, 64)) << "len " << n;
    }
  }
}

TEST_P(Blake3Test, IncrementalFeedingGivesTheSameDigest) {
  // Odd slice sizes cross block, chunk and subtree boundaries at different offsets.
  const Bytes in = vector_input(31745);
  // 31745 bytes are 31 full chunks and one byte. 31 is binary 11111, so five subtrees of different
  // sizes wait to be merged at finalize.
  const Blake3::Digest whole = Blake3::hash(in);
  for (size_t slice : {1, 63, 64, 65, 1023, 1024, 1025, 4096}) {
    EXPECT_EQ(hash_in_slices(in, slice), whole) << slice;
  }
}

TEST_P(Blake3Test, FinalizingMidwayChangesNothing) {
  // Stops at and around chunk and batch boundaries, where the buffered chunk is full or just started.
  const Bytes in = vector_input(70 * 1024 + 5);
  for (size_t stop : {1023, 1024, 1025, 2048, 8 * 1024, 64 * 1024, 65 * 1024 + 1}) {
    Blake3 h;
    h.update(ByteSpan(in).first(stop));
    EXPECT_EQ(h.finalize(), Blake3::hash(ByteSpan(in).first(stop))) << stop;
    h.update(ByteSpan(in).subspan(stop));
    // Fails if the finalize above disturbed the buffered chunk or the stack of subtrees.
    EXPECT_EQ(h.finalize(), Blake3::hash(in)) << stop;
  }
}

TEST_P(Blake3Test, LargeRandomInputsMatchThePortablePath) {
  // Past the 64-chunk batches, with lane remainders of every size; the portable path is the reference.
  std::mt19937_64 rng(7);
  for (size_t n : {size_t{8 * 1024}, size_t{9 * 1024 + 1}, size_t{65 * 1024}, size_t{300'001},
                   size_t{(1 << 20) + 4 * 1024 - 1}, size_t{3 * 1024 * 1024 + 13}}) {
    Bytes in(n);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    Bytes want(200);
    {
      // The braces end this override before the second hasher runs; without them both sides would
      // use the portable path.
      const ForceBlake3Backend portable(Blake3Backend::kPortable);
      Blake3 h;
      h.update(in);
      h.finalize_xof(want);
    }
    Blake3 h;
    h.update(in);
    Bytes got(want.size());
    h.finalize_xof(got);
    EXPECT_EQ(got, want) << n;
    for (size_t slice : {size_t{1000}, size_t{16384 - 8}, size_t{100'000}}) {
      EXPECT_EQ(hash_in_slices(in, slice), Blake3::hash(in)) << n << " in slices of " << slice;
    }
  }
}

// The backend name becomes part of the test name, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Backends, Blake3Test,
                         ::testing::ValuesIn(blake3_backends().begin(), blake3_backends().end()),
                         [](const auto& info) { return std::string(blake3_backend_name(info.param)); });

TEST(Blake3HasherTest, FinalizeLeavesTheHasherUsable) {
  Blake3 h;
  h.update(as_bytes("ab"));
  const auto partial = h.finalize();
  h.update(as_bytes("c"));
  // Compared after more input went in, so the earlier digest must be independent of the hasher's
  // later state.
  EXPECT_EQ(partial, Blake3::hash(as_bytes("ab")));
  EXPECT_EQ(hex(h.finalize()), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

}  // namespace
}  // namespace brv
