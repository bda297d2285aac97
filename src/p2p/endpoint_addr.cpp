/*
 * Converts an EndpointAddr to bytes and ticket text, and back. The layout is a version byte, the
 * 32-byte id, a relay flag with an optional length and URL, then a count and that many addresses,
 * each as family, IP and port; two-byte numbers go high byte first. Decoding walks the same order
 * through Reader and stops at the first mismatch, so encoder and decoder must change together. A
 * ticket is a fixed prefix followed by those bytes in base32.
 */
#include "p2p/endpoint_addr.h"

#include <cstring>

#include <fmt/format.h>

#include "p2p/ticket_base32.h"

namespace brv::p2p {
namespace {

// Decoding refuses any other version, so a change of layout needs a new number here.
constexpr uint8_t kVersion = 1;
constexpr std::string_view kKind = "endpoint";

Error bad(std::string msg) { return Error(std::move(msg), ErrorKind::kInvalidInput); }

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  bool take(size_t n, std::span<const uint8_t>& out) {
    // `pos_` never passes the end, so this subtraction cannot wrap, as `pos_ + n` could for a huge
    // `n`. On failure nothing is consumed.
    if (b_.size() - pos_ < n) return false;
    out = b_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool u8(uint8_t& v) {
    std::span<const uint8_t> s;
    if (!take(1, s)) return false;
    v = s[0];
    return true;
  }
  bool u16(uint16_t& v) {
    std::span<const uint8_t> s;
    if (!take(2, s)) return false;
    // The bytes 0x1F 0x90 give 0x1F90, which is 8080.
    v = static_cast<uint16_t>((s[0] << 8) | s[1]);
    return true;
  }
  bool at_end() const { return pos_ == b_.size(); }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

void append(std::vector<uint8_t>& out, const void* data, size_t n) {
  size_t at = out.size();
  out.resize(at + n);
  // An empty source may have a null pointer, which memcpy must not be given even for zero bytes.
  if (n) std::memcpy(out.data() + at, data, n);
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

std::vector<uint8_t> encode_endpoint_addr(const EndpointAddr& addr) {
  std::vector<uint8_t> out;
  out.push_back(kVersion);
  append(out, addr.id.bytes.data(), addr.id.bytes.size());
  if (addr.relay) {
    const std::string& url = addr.relay->str();
    out.push_back(1);
    put_u16(out, static_cast<uint16_t>(url.size()));
    append(out, url.data(), url.size());
  } else {
    out.push_back(0);
  }
  // Addresses past the limit are left out without an error, since the decoder refuses a larger
  // count; the first ones are kept.
  size_t count = std::min(addr.direct.size(), kMaxTicketAddrs);
  out.push_back(static_cast<uint8_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const SocketAddr& a = addr.direct[i];
    // An IPv4 entry takes 7 bytes and an IPv6 entry 19, so no relay and one IPv4 address encode to
    // 1 + 32 + 1 + 1 + 7 = 42 bytes.
    out.push_back(a.v6 ? 6 : 4);
    append(out, a.ip.data(), a.v6 ? 16 : 4);
    put_u16(out, a.port);
  }
  return out;
}

Result<EndpointAddr> decode_endpoint_addr(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  uint8_t version = 0;
  if (!r.u8(version)) return bad("endpoint address is empty");
  if (version != kVersion) return bad(fmt::format("unsupported endpoint address version {}", version));
  EndpointAddr addr;
  std::span<const uint8_t> id;
  if (!r.take(32, id)) return bad("endpoint address is truncated");
  std::copy(id.begin(), id.end(), addr.id.bytes.begin());
  uint8_t has_relay = 0;
  if (!r.u8(has_relay)) return bad("endpoint address is truncated");
  if (has_relay > 1) return bad("endpoint address has a malformed relay flag");
  if (has_relay) {
    uint16_t len = 0;
    std::span<const uint8_t> url;
    if (!r.u16(len) || !r.take(len, url)) return bad("endpoint address is truncated");
    auto relay = RelayUrl::parse(std::string_view(reinterpret_cast<const char*>(url.data()), url.size()));
    if (!relay.ok()) return std::move(relay).error().context("endpoint address has a malformed relay URL");
    addr.relay = std::move(relay).value();
  }
  uint8_t count = 0;
  if (!r.u8(count)) return bad("endpoint address is truncated");
  if (count > kMaxTicketAddrs) return bad(fmt::format("endpoint address lists more than {} addresses", kMaxTicketAddrs));
  for (uint8_t i = 0; i < count; ++i) {
    uint8_t family = 0;
    if (!r.u8(family)) return bad("endpoint address is truncated");
    if (family != 4 && family != 6) return bad(fmt::format("unknown address family {}", family));
    SocketAddr a;
    a.v6 = family == 6;
    std::span<const uint8_t> ip;
    if (!r.take(a.v6 ? 16 : 4, ip) || !r.u16(a.port)) return bad("endpoint address is truncated");
    std::copy(ip.begin(), ip.end(), a.ip.begin());
    addr.direct.push_back(a);
  }
  if (!r.at_end()) return bad("endpoint address has trailing bytes");
  return addr;
}

std::string format_ticket(const EndpointAddr& addr) {
  return std::string(kKind) + ticket_base32_encode(encode_endpoint_addr(addr));
}

Result<EndpointAddr> parse_ticket(std::string_view text) {
  // Text shorter than the prefix yields a shorter piece and fails the comparison, so the substr
  // below is never out of range. The match is case-sensitive.
  if (text.substr(0, kKind.size()) != kKind) return bad("ticket does not start with \"endpoint\"");
  BRV_TRY(std::vector<uint8_t> bytes, ticket_base32_decode(text.substr(kKind.size())));
  return decode_endpoint_addr(bytes);
}

}  // namespace brv::p2p
