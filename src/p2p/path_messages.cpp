/*
 * Turns each PathMessage alternative into one flat datagram and back: four magic bytes, a type
 * byte, then that type's fields in a fixed order. Encoding appends to a growing buffer, while
 * decoding checks the prefix and then pulls the fields through a bounds-checked cursor, so a
 * truncated datagram ends in an error. Nothing in the bytes names the fields, so both directions
 * must keep the same order and widths.
 */
#include "p2p/path_messages.h"

#include <algorithm>
#include <cstring>

#include "base/random.h"

namespace brv::p2p {
namespace {

constexpr std::array<uint8_t, 4> kMagic = {0x00, 'B', 'R', 'V'};
// An IPv6 AddrReply takes 4 + 1 + 12 + 1 + 16 + 2 = 36 bytes.
constexpr size_t kProbeSize = 48;  // at least the largest AddrReply

// These values travel as the fifth byte, so both peers must agree on them.
enum : uint8_t { kAddrProbe = 1, kAddrReply = 2, kPing = 3, kPong = 4, kCallMeMaybe = 5 };

// Writes 7 bytes for IPv4 or 19 for IPv6; the port goes high byte first, so 1000 becomes 03 E8.
void put_addr(Bytes& out, const SocketAddr& a) {
  out.push_back(a.v6 ? 6 : 4);
  out.insert(out.end(), a.ip.begin(), a.ip.begin() + (a.v6 ? 16 : 4));
  out.push_back(static_cast<uint8_t>(a.port >> 8));
  out.push_back(static_cast<uint8_t>(a.port));
}

class Cursor {
 public:
  explicit Cursor(ByteSpan b) : b_(b) {}
  bool take(std::span<uint8_t> out) {
    // pos_ never passes the end, so this subtraction cannot wrap; a failed take consumes nothing.
    if (b_.size() - pos_ < out.size()) return false;
    std::memcpy(out.data(), b_.data() + pos_, out.size());
    pos_ += out.size();
    return true;
  }
  bool byte(uint8_t& v) { return take({&v, 1}); }
  // A failure may leave the address half written and the position advanced, so callers must drop
  // the whole message.
  bool addr(SocketAddr& a) {
    uint8_t fam = 0;
    if (!byte(fam) || (fam != 4 && fam != 6)) return false;
    a.v6 = fam == 6;
    if (!take({a.ip.data(), a.v6 ? 16u : 4u})) return false;
    uint8_t port[2];
    if (!take(port)) return false;
    a.port = static_cast<uint16_t>(port[0] << 8 | port[1]);
    return true;
  }
  bool at_end() const { return pos_ == b_.size(); }

 private:
  ByteSpan b_;
  size_t pos_ = 0;
};

Error malformed() { return Error("malformed path message", ErrorKind::kInvalidInput); }

}  // namespace

bool is_path_message(ByteSpan d) {
  // The size test must come first, as std::equal would read past a shorter datagram. The extra
  // byte guarantees that a type follows.
  return d.size() >= kMagic.size() + 1 && std::equal(kMagic.begin(), kMagic.end(), d.begin());
}

Bytes encode_path_message(const PathMessage& m) {
  Bytes out(kMagic.begin(), kMagic.end());
  if (const auto* p = std::get_if<AddrProbe>(&m)) {
    out.push_back(kAddrProbe);
    out.insert(out.end(), p->tx.begin(), p->tx.end());
    // The fields end at 17 bytes; 31 zeros fill the rest.
    out.resize(kProbeSize, 0);
  } else if (const auto* r = std::get_if<AddrReply>(&m)) {
    out.push_back(kAddrReply);
    out.insert(out.end(), r->tx.begin(), r->tx.end());
    put_addr(out, r->observed);
  } else if (const auto* ping = std::get_if<PathPing>(&m)) {
    out.push_back(kPing);
    out.insert(out.end(), ping->tx.begin(), ping->tx.end());
    out.insert(out.end(), ping->sender.bytes.begin(), ping->sender.bytes.end());
    out.insert(out.end(), ping->tag.begin(), ping->tag.end());
  } else if (const auto* pong = std::get_if<PathPong>(&m)) {
    out.push_back(kPong);
    out.insert(out.end(), pong->tx.begin(), pong->tx.end());
    put_addr(out, pong->observed);
  } else if (const auto* cmm = std::get_if<CallMeMaybe>(&m)) {
    out.push_back(kCallMeMaybe);
    // Addresses past the cap are dropped without an error: of 20, the first 16 go out. The decoder
    // rejects a larger count.
    size_t n = std::min(cmm->addrs.size(), kMaxCallMeMaybeAddrs);
    out.push_back(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) put_addr(out, cmm->addrs[i]);
  }
  return out;
}

// GCC 12 reports that moving the decoded variant into its Result may read the vector of an
// alternative the variant does not hold (a false positive of its analysis of variant moves).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Result<PathMessage> decode_path_message(ByteSpan d) {
  if (!is_path_message(d)) return malformed();
  Cursor c(d.subspan(kMagic.size()));
  uint8_t type = 0;
  // This cannot fail, since is_path_message has already required a fifth byte.
  c.byte(type);
  switch (type) {
    case kAddrProbe: {
      AddrProbe p;
      // The padding is ignored but must be there: a short probe could draw a larger reply.
      if (d.size() < kProbeSize || !c.take(p.tx)) return malformed();
      return PathMessage(p);
    }
    case kAddrReply: {
      AddrReply r;
      if (!c.take(r.tx) || !c.addr(r.observed) || !c.at_end()) return malformed();
      return PathMessage(r);
    }
    case kPing: {
      PathPing p;
      if (!c.take(p.tx) || !c.take(p.sender.bytes) || !c.take(p.tag) || !c.at_end()) return malformed();
      return PathMessage(p);
    }
    case kPong: {
      PathPong p;
      if (!c.take(p.tx) || !c.addr(p.observed) || !c.at_end()) return malformed();
      return PathMessage(p);
    }
    case kCallMeMaybe: {
      uint8_t n = 0;
      // The count is checked before it sizes the vector; zero is valid and gives an empty list.
      if (!c.byte(n) || n > kMaxCallMeMaybeAddrs) return malformed();
      CallMeMaybe m;
      m.addrs.resize(n);
      for (auto& a : m.addrs) {
        if (!c.addr(a)) return malformed();
      }
      if (!c.at_end()) return malformed();
      return PathMessage(std::move(m));
    }
    default:
      return malformed();
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// PathProber keys its pings in flight by this id, so a repeated one would overwrite the earlier
// entry.
TxId random_txid() {
  TxId t;
  secure_random_fill(t);
  return t;
}

}  // namespace brv::p2p
