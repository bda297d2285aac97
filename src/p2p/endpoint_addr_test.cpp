/*
 * Checks the ticket codec at three levels: whole tickets through format and parse, hand-edited
 * binary forms, and the base32 step alone; a last test covers which relay URLs parse. The ticket
 * tests share one fixture, and the malformed inputs are made by damaging its valid encoding.
 */
#include "p2p/endpoint_addr.h"

#include <gtest/gtest.h>

#include "p2p/ticket_base32.h"

namespace brv::p2p {
namespace {

// The malformed-form test indexes into this value's encoding, so keep the relay set and the IPv6
// address last. The id bytes run 1, 8, 15 up to 218, all different, so a shifted or reordered id
// would not compare equal.
EndpointAddr sample() {
  EndpointAddr a;
  for (size_t i = 0; i < 32; ++i) a.id.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  a.relay = RelayUrl::parse("https://relay.example.invalid:8443/").value();
  a.direct.push_back(SocketAddr::v4_addr({127, 0, 0, 1}, 4433));
  SocketAddr v6;
  v6.v6 = true;
  v6.ip[15] = 1;
  v6.port = 65535;
  a.direct.push_back(v6);
  return a;
}

TEST(TicketTest, RoundTripsWithAndWithoutRelay) {
  EndpointAddr full = sample();
  EndpointAddr bare;
  bare.id = full.id;
  for (const EndpointAddr& a : {full, bare}) {
    std::string text = format_ticket(a);
    EXPECT_EQ(text.rfind("endpoint", 0), 0u);
    // The first 8 characters are the kind word; the rest must stay within the base32 alphabet,
    // which has no 0, 1, 8 or 9.
    for (char c : text.substr(8)) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << text;
    auto back = parse_ticket(text);
    // Must be an ASSERT: the next line dereferences the result.
    ASSERT_TRUE(back.ok()) << back.error().joined();
    EXPECT_EQ(*back, a);
    // The base32 part reads in either letter case.
    std::string upper = "endpoint";
    for (char c : text.substr(8)) upper.push_back(static_cast<char>(std::toupper(c)));
    EXPECT_TRUE(parse_ticket(upper).ok());
  }
}

TEST(TicketTest, RefusesMalformedBinaryForms) {
  std::vector<uint8_t> good = encode_endpoint_addr(sample());
  // Edits a fresh copy each time, so every case differs from the good encoding by its own change
  // alone.
  auto with = [&](auto edit) {
    std::vector<uint8_t> b = good;
    edit(b);
    return b;
  };
  // Offsets: version at 0, id at 1 to 32, relay flag at 33, URL length at 34 and 35, URL from 36.
  // The final IPv6 address takes 1 + 16 + 2 = 19 bytes, so its family byte is at size - 19.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"unknown version", with([](auto& b) { b[0] = 2; })},
      {"truncated id", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"trailing byte", with([](auto& b) { b.push_back(0); })},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"bad relay flag", with([](auto& b) { b[33] = 2; })},
      {"relay not http", with([](auto& b) { b[36] = 'f'; })},  // "https" -> "ftps"
      {"bad family", with([](auto& b) { b[b.size() - 19] = 5; })},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode_endpoint_addr(c.bytes).ok()) << c.name;
  }
  // More than 16 addresses.
  std::vector<uint8_t> many(good.begin(), good.begin() + 34);
  many.push_back(17);
  for (int i = 0; i < 17; ++i) many.insert(many.end(), {4, 10, 0, 0, 1, 0, 80});
  EXPECT_FALSE(decode_endpoint_addr(many).ok());
}

TEST(TicketTest, RefusesMalformedText) {
  std::string good = format_ticket(sample());
  // The kind word alone is refused too, as it leaves no bytes to decode.
  for (std::string bad : {std::string("Endpoint") + good.substr(8), std::string("ENDPOINT") + good.substr(8),
                          std::string("node") + good.substr(8), good.substr(0, 20) + " " + good.substr(20),
                          good + "=", good.substr(0, good.size() - 1) + "1", std::string("endpoint"), std::string()}) {
    EXPECT_FALSE(parse_ticket(bad).ok()) << bad;
  }
}

TEST(TicketTest, Base32MatchesTheRfcVectorsInLowerCase) {
  std::string s = "foobar";
  std::vector<uint8_t> in(s.begin(), s.end());
  // Six bytes are 48 bits, but ten characters carry 50, so the last one has two unused bits: "i"
  // is 01000, while "j" is 01001 and sets one of them.
  EXPECT_EQ(ticket_base32_encode(in), "mzxw6ytboi");
  EXPECT_EQ(ticket_base32_decode("MZXW6ytboi").value(), in);
  EXPECT_FALSE(ticket_base32_decode("mzxw6ytboj").ok());  // non-zero unused bits
}

TEST(RelayUrlTest, AcceptsOnlyHttpAndHttpsWithAHost) {
  for (const char* ok : {"https://relay.example.invalid", "http://127.0.0.1:3340", "https://[::1]:443/path"}) {
    EXPECT_TRUE(RelayUrl::parse(ok).ok()) << ok;
  }
  // A port must be present after a colon and fit 16 bits, so 99999 fails.
  for (const char* bad : {"relay.example.invalid", "ftp://x", "https://", "http://:80", "https://a b",
                          "https://host:99999", "https://host:", "not a url", "https://u@host"}) {
    EXPECT_FALSE(RelayUrl::parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace brv::p2p
