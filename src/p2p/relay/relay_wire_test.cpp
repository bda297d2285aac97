/*
 * Checks the relay's wire formats in memory, without a network: frames, path messages, challenge
 * signatures, relay URLs and the HTTP upgrade. Input is either built by the matching encoder or
 * written by hand where it has to be wrong, then decoded or verified. The two stream readers,
 * FrameReader and HttpHeadReader, get the same stream cut at every position, because a socket may
 * deliver it in any pieces. The signature tests use freshly generated identities, plus fixed curve
 * points that must never count as keys.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "p2p/identity.h"
#include "p2p/relay/http_upgrade.h"
#include "p2p/path_messages.h"
#include "p2p/relay/relay_auth.h"
#include "p2p/relay/relay_frames.h"
#include "p2p/relay/relay_target.h"

namespace brv::relay {
namespace {

// Repeats one byte to make an id that is easy to tell apart; the tests only compare it and never
// verify a signature with it.
p2p::EndpointId id_of(uint8_t b) {
  p2p::EndpointId id;
  id.bytes.fill(b);
  return id;
}

TEST(RelayFrames, PacketFramesSurviveAnySplitOfTheStream) {
  Bytes stream = encode_packet_frame(FrameType::kSendPacket, id_of(7), as_bytes("hello"));
  Bytes second = encode_frame(FrameType::kKeepAlive, {});
  stream.insert(stream.end(), second.begin(), second.end());
  // Both ends are included, so at cut 0 the first feed is empty and at stream.size() the second
  // one is.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameReader r;
    r.feed(ByteSpan(stream).first(cut));
    std::vector<Frame> got;
    // Takes every complete frame; an ok result without a value means the reader needs more bytes.
    // A failed ASSERT in here ends only the lambda, not the test.
    auto drain = [&] {
      for (;;) {
        auto f = r.next();
        ASSERT_TRUE(f.ok());
        if (!f.value()) return;
        got.push_back(std::move(*f.value()));
      }
    };
    drain();
    r.feed(ByteSpan(stream).subspan(cut));
    drain();
    ASSERT_EQ(got.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(got[1].type, FrameType::kKeepAlive);
    auto pkt = decode_packet_payload(got[0].payload);
    ASSERT_TRUE(pkt.ok());
    EXPECT_EQ(pkt.value().peer, id_of(7));
    EXPECT_EQ(std::string(pkt.value().datagram.begin(), pkt.value().datagram.end()), "hello");
  }
}

// Each header is five bytes, the type and then four of length, and nothing follows it. A reader
// that waited for the payload would return ok without a value, which fails the check.
TEST(RelayFrames, BadHeadersAreRefusedBeforeThePayloadArrives) {
  struct Case {
    const char* name;
    Bytes header;
  };
  const Case cases[] = {
      {"unknown type", {0, 0, 0, 0, 1}},
      {"type past the last", {9, 0, 0, 0, 1}},
      {"length over the limit", {4, 0, 0, 0x20, 0x21}},
      {"huge length", {4, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const Case& c : cases) {
    FrameReader r;
    r.feed(c.header);
    EXPECT_FALSE(r.next().ok()) << c.name;
  }
  // A packet payload opens with the 32-byte peer id, so 31 bytes cannot hold one, while 32 carry
  // an empty datagram.
  EXPECT_FALSE(decode_packet_payload(Bytes(31)).ok());
  EXPECT_TRUE(decode_packet_payload(Bytes(32)).ok());
}

TEST(PathMessages, RoundTripAndRefuseDamage) {
  p2p::SocketAddr v4 = p2p::SocketAddr::v4_addr({198, 51, 100, 2}, 40000);
  p2p::SocketAddr v6;
  v6.v6 = true;
  v6.ip[15] = 1;
  v6.port = 9;
  const p2p::PathMessage msgs[] = {
      p2p::AddrProbe{p2p::random_txid()},
      p2p::AddrReply{p2p::random_txid(), v4},
      p2p::PathPing{p2p::random_txid(), id_of(3), p2p::PathTag{1, 2, 3}},
      p2p::PathPong{p2p::random_txid(), v6},
      p2p::CallMeMaybe{{v4, v6}},
      p2p::CallMeMaybe{},
  };
  for (const p2p::PathMessage& m : msgs) {
    Bytes b = p2p::encode_path_message(m);
    ASSERT_TRUE(p2p::is_path_message(b));
    auto back = p2p::decode_path_message(b);
    ASSERT_TRUE(back.ok()) << m.index();
    EXPECT_EQ(back.value(), m);
    // Every shortened form is refused.
    for (size_t n = 0; n < b.size(); ++n) {
      EXPECT_FALSE(p2p::decode_path_message(ByteSpan(b).first(n)).ok()) << m.index() << " at " << n;
    }
    b.push_back(0);
    // The other kinds must end exactly at the last byte. AddrProbe is left out, so nothing is
    // required here of a probe with extra bytes.
    if (!std::holds_alternative<p2p::AddrProbe>(m)) {
      EXPECT_FALSE(p2p::decode_path_message(b).ok()) << m.index();
    }
  }
  // A probe shorter than its reply could be could amplify traffic; QUIC packets are never taken for these.
  Bytes probe = p2p::encode_path_message(p2p::AddrProbe{});
  EXPECT_FALSE(p2p::decode_path_message(ByteSpan(probe).first(20)).ok());
  // 0x40 is a possible first byte of a QUIC short header, with the long-header bit clear and the
  // fixed bit set. The bytes after it must not be enough to claim the datagram.
  const uint8_t quic_short[] = {0x40, 'B', 'R', 'V', 3};
  EXPECT_FALSE(p2p::is_path_message(quic_short));
  // Seventeen addresses must still decode, cut down to kMaxCallMeMaybeAddrs: a list that is too
  // long is trimmed, not refused.
  Bytes too_many = p2p::encode_path_message(p2p::CallMeMaybe{std::vector<p2p::SocketAddr>(17, v4)});
  EXPECT_EQ(std::get<p2p::CallMeMaybe>(p2p::decode_path_message(too_many).value()).addrs.size(), p2p::kMaxCallMeMaybeAddrs);
}

// Starts from one signature that verifies, then changes one thing at a time: the key, the
// challenge, a single bit of the signature, and its length.
TEST(RelayAuth, SignatureBindsKeyAndChallenge) {
  auto a = p2p::Identity::generate();
  auto b = p2p::Identity::generate();
  ASSERT_TRUE(a.ok() && b.ok());
  std::array<uint8_t, kChallengeLen> ch{};
  ch[0] = 1;
  auto sig = sign_challenge(a.value()->credentials(), ch);
  ASSERT_TRUE(sig.ok()) << sig.error().joined();
  EXPECT_TRUE(verify_challenge(a.value()->id(), ch, sig.value()));
  EXPECT_FALSE(verify_challenge(b.value()->id(), ch, sig.value()));
  auto other = ch;
  other[0] = 2;
  EXPECT_FALSE(verify_challenge(a.value()->id(), other, sig.value()));
  Bytes bad = sig.value();
  bad[10] ^= 1;
  EXPECT_FALSE(verify_challenge(a.value()->id(), ch, bad));
  EXPECT_FALSE(verify_challenge(a.value()->id(), ch, ByteSpan(sig.value()).first(63)));
}

// Reads two hex digits per byte in order, so a string starting "ecff" gives bytes[0] = 0xec and
// bytes[1] = 0xff. A string too short for the id makes substr or stoi throw.
p2p::EndpointId key_from_hex(std::string_view hex) {
  p2p::EndpointId id;
  for (size_t i = 0; i < id.bytes.size(); ++i) {
    id.bytes[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return id;
}

// A point of small order has at most eight multiples, so a signature that checks out against it
// does not show that anyone holds a secret key. Both is_full_order_key and verify_challenge have
// to refuse such keys.
TEST(RelayAuth, KeysOutsideThePrimeOrderGroupProveNothing) {
  // With the neutral point as the key, an all-zero signature verifies for any challenge.
  const std::array<uint8_t, kChallengeLen> ch{9};
  const Bytes zero_sig(kSignatureLen, 0);
  const char* small_order[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // neutral point
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
      "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
      "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // the neutral point, not reduced
  };
  for (const char* hex : small_order) {
    p2p::EndpointId id = key_from_hex(hex);
    EXPECT_FALSE(is_full_order_key(id)) << hex;
    EXPECT_FALSE(verify_challenge(id, ch, zero_sig)) << hex;
  }
  // A real key plus a point of order 2: on the curve, but of mixed order.
  auto real = p2p::Identity::generate();
  ASSERT_TRUE(real.ok());
  EXPECT_TRUE(is_full_order_key(real.value()->id()));
  // The prime group order is odd, so multiplying this sum by it cancels the real key but leaves
  // the order 2 point instead of the neutral one. A check against the small-order list alone would
  // miss it.
  p2p::EndpointId mixed;
  ASSERT_EQ(crypto_core_ed25519_add(mixed.bytes.data(), real.value()->id().bytes.data(),
                                    key_from_hex(small_order[1]).bytes.data()),
            0);
  EXPECT_FALSE(is_full_order_key(mixed));
}

TEST(RelayTarget, SchemesHostsAndPorts) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    uint16_t port;
  };
  // Host and port count only in rows with ok set. Two of these name no port and so show the
  // defaults 443 and 80, while 0 and 70000 fall outside 1 to 65535.
  const Case cases[] = {
      {"http://127.0.0.1:3340", true, false, "127.0.0.1", 3340},
      {"https://relay.example.org/", true, true, "relay.example.org", 443},
      {"http://[::1]:8080/x", true, false, "::1", 8080},
      {"http://host", true, false, "host", 80},
      {"ftp://host", false, false, "", 0},
      {"http://host:0", false, false, "", 0},
      {"http://host:70000", false, false, "", 0},
      {"http://:80", false, false, "", 0},
  };
  for (const Case& c : cases) {
    auto t = relay_target(c.url);
    ASSERT_EQ(t.ok(), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(t.value().tls, c.tls) << c.url;
    EXPECT_EQ(t.value().host, c.host) << c.url;
    EXPECT_EQ(t.value().port, c.port) << c.url;
  }
}

TEST(HttpUpgrade, RequestAndResponseAreRecognised) {
  EXPECT_TRUE(is_upgrade_request(upgrade_request("r.example")));
  // A lower-case header name and extra spaces around the value must still match; the refused
  // requests below differ in path, protocol or header name.
  EXPECT_TRUE(is_upgrade_request("GET /relay HTTP/1.1\r\nupgrade:  Brivantale-Relay \r\n\r\n"));
  EXPECT_FALSE(is_upgrade_request("GET / HTTP/1.1\r\nUpgrade: brivantale-relay\r\n\r\n"));
  EXPECT_FALSE(is_upgrade_request("GET /relay HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"));
  EXPECT_FALSE(is_upgrade_request("GET /relay HTTP/1.1\r\nX-Upgrade: brivantale-relay\r\n\r\n"));
  EXPECT_TRUE(is_upgrade_response(upgrade_response()));
  EXPECT_FALSE(is_upgrade_response(not_found_response()));
}

TEST(HttpUpgrade, HeadIsFoundAcrossAnySplitAndBounded) {
  const std::string stream = upgrade_request("r.example") + "\x07frames";
  const size_t head_len = upgrade_request("r.example").size();
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    HttpHeadReader r;
    auto first = r.feed(as_bytes(stream).first(cut));
    ASSERT_TRUE(first.ok());
    // A cut inside the head makes the first feed return false, and the second must then complete
    // it. Otherwise the second piece is never fed.
    if (!first.value()) {
      ASSERT_TRUE(r.feed(as_bytes(stream).subspan(cut)).value()) << cut;
    }
    HttpHead h = r.take();
    EXPECT_EQ(h.head.size(), head_len) << cut;
    // Bytes after the head are kept for the frame reader, however they arrived.
    const std::string rest = first.value() ? stream.substr(head_len, cut - head_len) : stream.substr(head_len);
    EXPECT_EQ(std::string(h.rest.begin(), h.rest.end()), rest) << cut;
  }
  HttpHeadReader big;
  // Exactly kMaxHttpHead bytes are merely incomplete. The next four would end the head but take it
  // past the limit, so that feed must fail.
  ASSERT_FALSE(big.feed(as_bytes(std::string(kMaxHttpHead, 'x'))).value());
  EXPECT_FALSE(big.feed(as_bytes("\r\n\r\n")).ok());
}

}  // namespace
}  // namespace brv::relay
