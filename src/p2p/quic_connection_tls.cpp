// QuicConnection, TLS: the GnuTLS session under the QUIC handshake and the check of the peer's key
// against the endpoint id that was dialled.
#include "p2p/quic_connection.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "p2p/endpoint_core.h"
#include "p2p/identity.h"

namespace brv::p2p {
namespace {

// QUIC runs only over TLS 1.3 and rules out its middlebox compatibility mode, so both are fixed
// here. Ciphers and groups are emptied first and then added by name, so GnuTLS's defaults for them
// do not count.
constexpr char kPriority[] =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1";

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicConnection*>(ref->user_data)->native(); }

}  // namespace

// GnuTLS calls back into plain functions; these forward to the connection.
struct TlsCallbacks {
  // ngtcp2 needs its own conn_ref as the session pointer, so the connection is reached in two
  // steps: from the session to conn_ref_, then through user_data, which init_tls sets to `this`.
  static int verify(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    return static_cast<QuicConnection*>(ref->user_data)->verify_peer(session);
  }
  // A client that names no protocol is refused as well; GNUTLS_ALPN_MANDATORY alone lets it in.
  static int client_hello(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
    gnutls_datum_t proto{};
    // The hook runs after the ClientHello has been processed, so the choice of protocol is already
    // made and a failure here means that none was agreed.
    if (gnutls_alpn_get_selected_protocol(session, &proto) != 0) {
      gnutls_alert_send(session, GNUTLS_AL_FATAL, GNUTLS_A_NO_APPLICATION_PROTOCOL);
      return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    }
    return 0;
  }
};

Result<QuicConnection::TlsPriority> QuicConnection::make_tls_priority() {
  gnutls_priority_t p = nullptr;
  if (int rv = gnutls_priority_init(&p, kPriority, nullptr); rv < 0) {
    return Error(fmt::format("gnutls_priority_init: {}", gnutls_strerror(rv)), ErrorKind::kIo);
  }
  return TlsPriority(p, gnutls_priority_deinit);
}

Status QuicConnection::init_tls(bool server, const std::string& alpn, const EndpointCore& ep) {
  const EndpointConfig& cfg = ep.config();
  // QUIC has no EndOfEarlyData message, so both sides leave it out. The server also keeps GnuTLS
  // from sending session tickets by itself.
  int rv = gnutls_init(&tls_, server ? (GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_AUTO_SEND_TICKET)
                                     : (GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA));
  if (rv < 0) return Error(fmt::format("gnutls_init: {}", gnutls_strerror(rv)), ErrorKind::kIo);
  if ((rv = gnutls_priority_set(tls_, ep.tls_priority())) < 0) {
    return Error(fmt::format("gnutls_priority_set: {}", gnutls_strerror(rv)), ErrorKind::kIo);
  }
  // ngtcp2's set-up reports only that it failed.
  if ((server ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
              : ngtcp2_crypto_gnutls_configure_client_session(tls_)) != 0) {
    return Error(server ? "ngtcp2_crypto_gnutls_configure_server_session failed"
                        : "ngtcp2_crypto_gnutls_configure_client_session failed",
                 ErrorKind::kIo);
  }
  if ((rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, identity_->credentials())) < 0) {
    return Error(fmt::format("gnutls_credentials_set: {}", gnutls_strerror(rv)), ErrorKind::kIo);
  }
  gnutls_session_set_verify_function(tls_, TlsCallbacks::verify);
  conn_ref_.get_conn = get_conn;
  conn_ref_.user_data = this;
  // The session keeps this address, so conn_ref_ must stay in place for as long as tls_ is in use.
  gnutls_session_set_ptr(tls_, &conn_ref_);
  std::vector<gnutls_datum_t> protos;
  if (server) {
    // Without a client certificate there would be no key for verify_peer to read an id from.
    gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
    for (const std::string& a : cfg.alpns) {
      protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())), static_cast<unsigned>(a.size())});
    }
    gnutls_handshake_set_hook_function(tls_, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, TlsCallbacks::client_hello);
  } else if (!alpn.empty()) {
    protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())), static_cast<unsigned>(alpn.size())});
  }
  // A client with an empty `alpn` offers nothing. A server with no configured names selects
  // nothing, so client_hello then turns every client away.
  if (!protos.empty()) {
    rv = gnutls_alpn_set_protocols(tls_, protos.data(), static_cast<unsigned>(protos.size()),
                                   server ? GNUTLS_ALPN_MANDATORY : 0);
    if (rv < 0) return Error(fmt::format("gnutls_alpn_set_protocols: {}", gnutls_strerror(rv)), ErrorKind::kIo);
  }
  return ok_status();
}

// GnuTLS calls this during the handshake, and a nonzero return ends it. With expected_id_ set, the
// peer's id must equal it; otherwise whichever id peer_endpoint_id yields is accepted. remote_id_
// is written only once the check has passed.
int QuicConnection::verify_peer(gnutls_session_t session) {
  Result<EndpointId> id = peer_endpoint_id(session);
  if (!id.ok()) return -1;
  if (expected_id_ && *id != *expected_id_) return -1;
  remote_id_ = *id;
  return 0;
}

}  // namespace brv::p2p
