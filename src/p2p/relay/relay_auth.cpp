#include "p2p/relay/relay_auth.h"

#include <fmt/format.h>
#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <sodium.h>

#include "lazy/gnutls_memory.h"

namespace brv::relay {
namespace {

Error tls_error(std::string_view step, int rv) {
  return Error(fmt::format("{}: {}", step, gnutls_strerror(rv)), ErrorKind::kIo);
}

gnutls_datum_t datum(ByteSpan b) {
  return {const_cast<unsigned char*>(b.data()), static_cast<unsigned>(b.size())};
}

}  // namespace

Result<Bytes> sign_challenge(gnutls_certificate_credentials_t cred, std::span<const uint8_t, kChallengeLen> challenge) {
  gnutls_x509_privkey_t x509 = nullptr;
  int rv = gnutls_certificate_get_x509_key(cred, 0, &x509);
  if (rv < 0) return tls_error("reading the endpoint key", rv);
  gnutls_privkey_t key = nullptr;
  rv = gnutls_privkey_init(&key);
  if (rv >= 0) rv = gnutls_privkey_import_x509(key, x509, GNUTLS_PRIVKEY_IMPORT_COPY);
  gnutls_x509_privkey_deinit(x509);
  if (rv < 0) {
    if (key) gnutls_privkey_deinit(key);
    return tls_error("loading the endpoint key", rv);
  }
  Bytes msg = auth_message(challenge);
  gnutls_datum_t data = datum(msg);
  gnutls_datum_t sig{};
  rv = gnutls_privkey_sign_data2(key, GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &sig);
  gnutls_privkey_deinit(key);
  if (rv < 0) return tls_error("signing the relay challenge", rv);
  Bytes out(sig.data, sig.data + sig.size);
  gnutls_release(sig.data);
  return out;
}

bool is_full_order_key(const p2p::EndpointId& id) {
  // The check reads no randomness, but the library wants its one-time set-up first; it is idempotent
  // and thread-safe.
  if (sodium_init() < 0) return false;
  return crypto_core_ed25519_is_valid_point(id.bytes.data()) == 1;
}

bool verify_challenge(const p2p::EndpointId& id, std::span<const uint8_t, kChallengeLen> challenge, ByteSpan sig) {
  if (sig.size() != kSignatureLen) return false;
  // Signature checks alone accept some forgeries for small-order keys (the neutral point with an
  // all-zero signature verifies for any challenge), so such ids prove nothing.
  if (!is_full_order_key(id)) return false;
  gnutls_pubkey_t pub = nullptr;
  if (gnutls_pubkey_init(&pub) < 0) return false;
  gnutls_datum_t x = datum(id.bytes);
  bool good = false;
  if (gnutls_pubkey_import_ecc_raw(pub, GNUTLS_ECC_CURVE_ED25519, &x, nullptr) >= 0) {
    Bytes msg = auth_message(challenge);
    gnutls_datum_t data = datum(msg);
    gnutls_datum_t s = datum(sig);
    good = gnutls_pubkey_verify_data2(pub, GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &s) >= 0;
  }
  gnutls_pubkey_deinit(pub);
  return good;
}

}  // namespace brv::relay
