/*
 * Renders a CloseCause as one line of text, worded by its kind; who closed, the code and the
 * reason appear only for application and transport closes.
 */
#include "p2p/close_cause.h"

#include <fmt/format.h>
#include <gnutls/gnutls.h>

namespace brv::p2p {

std::string CloseCause::to_string() const {
  const char* who = by_peer ? "closed by peer" : "closed locally";
  switch (kind) {
    case Kind::kApplication:
      return reason.empty() ? fmt::format("{}: code {}", who, code)
                            : fmt::format("{}: code {} ({})", who, code, reason);
    case Kind::kTransport:
      // QUIC carries a TLS alert as 0x100 plus the alert number, so 0x128 gives alert 40. GnuTLS
      // returns null for a number it does not know, hence "unknown".
      if (code >= 0x100 && code <= 0x1ff) {
        const char* alert = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(code - 0x100));
        return fmt::format("{}: TLS alert {} ({}){}", who, code - 0x100, alert ? alert : "unknown",
                           reason.empty() ? "" : ": " + reason);
      }
      return fmt::format("{}: transport error 0x{:x}{}", who, code, reason.empty() ? "" : " (" + reason + ")");
    case Kind::kIdleTimeout:
      return "connection timed out";
    case Kind::kHandshakeTimeout:
      return "handshake timed out";
    case Kind::kEndpointClosed:
      return "endpoint closed";
  }
  return "connection closed";
}

}  // namespace brv::p2p
