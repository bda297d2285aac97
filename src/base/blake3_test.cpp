#include "base/blake3.h"

#include <fstream>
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

Bytes vector_input(size_t n) {
  Bytes in(n);
  for (size_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(i % 251);
  return in;
}

nlohmann::json load_vectors() {
  std::ifstream f(std::string(BRV_TEST_DATA_DIR) + "/blake3_test_vectors.json");
  std::stringstream ss;
  ss << f.rdbuf();
  return nlohmann::json::parse(ss.str());
}

TEST(Blake3Test, MatchesOfficialVectorsWholeAndExtended) {
  const nlohmann::json vectors = load_vectors();
  ASSERT_GT(vectors["cases"].size(), 30u);
  for (const auto& c : vectors["cases"]) {
    const size_t n = c["input_len"].get<size_t>();
    const std::string expected = c["hash"].get<std::string>();
    const Bytes in = vector_input(n);

    EXPECT_EQ(hex(Blake3::hash(in)), expected.substr(0, 64)) << "len " << n;

    Blake3 h;
    h.update(in);
    Bytes xof(expected.size() / 2);
    h.finalize_xof(xof);
    EXPECT_EQ(hex(xof), expected) << "len " << n;
  }
}

TEST(Blake3Test, IncrementalFeedingGivesTheSameDigest) {
  // Odd piece sizes cross block, chunk and subtree boundaries at different offsets.
  const Bytes in = vector_input(31745);
  const Blake3::Digest whole = Blake3::hash(in);
  for (size_t piece : {1, 63, 64, 65, 1023, 1024, 1025, 4096}) {
    Blake3 h;
    for (size_t pos = 0; pos < in.size(); pos += piece) {
      h.update(ByteSpan(in).subspan(pos, std::min(piece, in.size() - pos)));
    }
    EXPECT_EQ(h.finalize(), whole) << piece;
  }
}

TEST(Blake3Test, FinalizeLeavesTheHasherUsable) {
  Blake3 h;
  h.update(as_bytes("ab"));
  const auto partial = h.finalize();
  h.update(as_bytes("c"));
  EXPECT_EQ(partial, Blake3::hash(as_bytes("ab")));
  EXPECT_EQ(hex(h.finalize()), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

}  // namespace
}  // namespace brv
