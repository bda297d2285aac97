#include "protocol/check_code.h"

#include <set>

#include <gtest/gtest.h>

namespace brv {
namespace {

struct Inputs {
  EndpointIdBytes host{};
  EndpointIdBytes viewer{};
  SessionSecretBytes secret{};
};

Inputs sample() {
  Inputs in;
  for (size_t i = 0; i < 32; ++i) {
    in.host[i] = static_cast<uint8_t>(i);
    in.viewer[i] = static_cast<uint8_t>(0x80 + i);
  }
  for (size_t i = 0; i < 16; ++i) in.secret[i] = static_cast<uint8_t>(0xF0 ^ i);
  return in;
}

std::string code(const Inputs& in) { return compute_sas_code(in.host, in.viewer, in.secret); }

bool well_formed(const std::string& c) {
  return c.size() == 4 && c.find_first_not_of(kSasAlphabet) == std::string::npos;
}

TEST(CheckCodeTest, DeterministicAndPinned) {
  const Inputs in = sample();
  EXPECT_EQ(code(in), code(in));
  // Pinned so that a change of label, alphabet or byte order cannot pass unnoticed: hosts and the
  // codes their users compare must agree across builds.
  EXPECT_EQ(code(in), "2ATF");
  EXPECT_EQ(compute_sas_code({}, {}, {}), "5Q50");
}

TEST(CheckCodeTest, HostIdComesFirst) {
  const Inputs in = sample();
  EXPECT_NE(code(in), compute_sas_code(in.viewer, in.host, in.secret));
}

TEST(CheckCodeTest, EveryInputBitReachesTheCode) {
  // A flipped bit changes the code in general; with 4 symbols of 32 a single collision is possible
  // (about one in a million), so count how many of the 640 flips change it.
  const Inputs base = sample();
  const std::string base_code = code(base);
  int changed = 0, total = 0;
  for (size_t i = 0; i < 32 * 8; ++i) {
    Inputs h = base, v = base;
    h.host[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
    v.viewer[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
    changed += code(h) != base_code;
    changed += code(v) != base_code;
    total += 2;
  }
  for (size_t i = 0; i < 16 * 8; ++i) {
    Inputs s = base;
    s.secret[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
    changed += code(s) != base_code;
    ++total;
  }
  EXPECT_EQ(total, 640);
  EXPECT_GE(changed, total - 1);
}

TEST(CheckCodeTest, AlwaysFourSymbolsSpreadOverTheAlphabet) {
  std::set<char> seen;
  Inputs in = sample();
  for (int i = 0; i < 256; ++i) {
    in.secret[0] = static_cast<uint8_t>(i);
    const std::string c = code(in);
    ASSERT_TRUE(well_formed(c)) << c;
    seen.insert(c.begin(), c.end());
  }
  EXPECT_EQ(seen.size(), kSasAlphabet.size());
}

TEST(CheckCodeTest, SymbolsMapEachByteModuloTheAlphabet) {
  const Bytes bytes = {0, 9, 10, 31, 32, 255};
  EXPECT_EQ(sas_symbols_string(bytes), "09AZ0Z");
  EXPECT_EQ(sas_symbols_string(Bytes(40, 1)).size(), 32u);
}

}  // namespace
}  // namespace brv
