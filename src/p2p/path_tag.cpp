/*
 * Exports a 32-byte key from a TLS session and uses it to make and check ping tags, each an
 * HMAC-SHA256 cut to its first 16 bytes. Checking recomputes the tag from the ping's own fields.
 */
#include "p2p/path_tag.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>
#include <gnutls/crypto.h>

namespace brv::p2p {
namespace {

// Both ends must use the same label, or their keys differ.
constexpr std::string_view kLabel = "EXPORTER-brivantale-path-ping";

}  // namespace

Result<PathTagKey> PathTagKey::from_session(gnutls_session_t session) {
  PathTagKey k;
  int rv = gnutls_prf_rfc5705(session, kLabel.size(), kLabel.data(), 0, nullptr, k.key_.size(),
                              reinterpret_cast<char*>(k.key_.data()));
  if (rv < 0) return Error(fmt::format("exporting the path key: {}", gnutls_strerror(rv)), ErrorKind::kIo);
  return k;
}

PathTag PathTagKey::tag(const TxId& tx, const EndpointId& sender) const {
  // Both fields have fixed widths, so they need no separator.
  std::array<uint8_t, 12 + 32> text;
  std::copy(tx.begin(), tx.end(), text.begin());
  std::copy(sender.bytes.begin(), sender.bytes.end(), text.begin() + tx.size());
  std::array<uint8_t, 32> mac{};
  gnutls_hmac_fast(GNUTLS_MAC_SHA256, key_.data(), key_.size(), text.data(), text.size(), mac.data());
  PathTag out;
  std::copy_n(mac.begin(), out.size(), out.begin());
  return out;
}

bool PathTagKey::verify(const PathPing& ping) const {
  const PathTag want = tag(ping.tx, ping.sender);
  uint8_t diff = 0;
  // Differences gather without an early exit, so timing does not show where the first mismatch
  // lies.
  for (size_t i = 0; i < want.size(); ++i) diff |= static_cast<uint8_t>(want[i] ^ ping.tag[i]);
  return diff == 0;
}

}  // namespace brv::p2p
