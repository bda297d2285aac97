/*
 * Creates a fresh Ed25519 key pair with a self-signed certificate, and reads the same kind of key
 * back out of a peer's certificate. generate() takes the id from the raw public key, signs a
 * certificate over that key and loads both into TLS credentials that the Identity owns and frees.
 * peer_endpoint_id() goes the other way, on a session whose peer has already presented its
 * certificate, and takes the id from the key bytes alone.
 */
#include "p2p/identity.h"

#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include "lazy/brv_lazy_gnutls.h"
#include "lazy/gnutls_memory.h"

namespace brv::p2p {
namespace {

Error tls_error(std::string_view step, int rv) {
  return Error(fmt::format("{}: {}", step, gnutls_strerror(rv)), ErrorKind::kIo);
}

// Frees GnuTLS objects on every path out of generate().
struct KeyGuard {
  // Null until its init succeeds, so an early return frees just what exists.
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  ~KeyGuard() {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  }
};

}  // namespace

Identity::~Identity() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

Result<std::shared_ptr<const Identity>> Identity::generate() {
  // GnuTLS is bound on first use: a missing library is an error here, not at the first call.
  BRV_CHECK(load_gnutls_library());
  KeyGuard g;
  int rv = gnutls_x509_privkey_init(&g.key);
  if (rv < 0) return tls_error("creating a private key", rv);
  rv = gnutls_x509_privkey_generate(g.key, GNUTLS_PK_EDDSA_ED25519, 0, 0);
  if (rv < 0) return tls_error("generating an Ed25519 key", rv);

  std::shared_ptr<Identity> self(new Identity());
  gnutls_ecc_curve_t curve;
  gnutls_datum_t x{};
  rv = gnutls_x509_privkey_export_ecc_raw(g.key, &curve, &x, nullptr, nullptr);
  if (rv < 0) return tls_error("reading the public key", rv);
  // The verdict is held instead of returned at once, so x.data is released either way; the size
  // check keeps the 32-byte copy in bounds.
  bool good = curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32;
  if (good) std::memcpy(self->id_.bytes.data(), x.data, 32);
  gnutls_release(x.data);
  if (!good) return Error("generated key is not an Ed25519 key", ErrorKind::kIo);

  rv = gnutls_x509_crt_init(&g.crt);
  if (rv < 0) return tls_error("creating a certificate", rv);
  uint8_t serial[16];
  gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  // A serial is a signed DER integer, so a clear top bit keeps it from being negative: 0x9c
  // becomes 0x1c.
  serial[0] &= 0x7f;
  time_t now = std::time(nullptr);
  static constexpr char kName[] = "brivantale endpoint";
  // The first failing call ends the chain with its code in rv. Signing comes last because the
  // signature covers the fields set before it.
  if ((rv = gnutls_x509_crt_set_version(g.crt, 3)) < 0 ||
      (rv = gnutls_x509_crt_set_serial(g.crt, serial, sizeof serial)) < 0 ||
      (rv = gnutls_x509_crt_set_activation_time(g.crt, now - 24 * 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(g.crt, now + 3650L * 24 * 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(g.crt, GNUTLS_OID_X520_COMMON_NAME, 0, kName, sizeof kName - 1)) < 0 ||
      (rv = gnutls_x509_crt_set_key(g.crt, g.key)) < 0 ||
      (rv = gnutls_x509_crt_sign2(g.crt, g.crt, g.key, GNUTLS_DIG_SHA512, 0)) < 0) {
    return tls_error("making the self-signed certificate", rv);
  }
  rv = gnutls_certificate_allocate_credentials(&self->cred_);
  if (rv < 0) return tls_error("allocating TLS credentials", rv);
  // The credentials keep their own copies, so g can free both objects on return.
  rv = gnutls_certificate_set_x509_key(self->cred_, &g.crt, 1, g.key);
  if (rv < 0) return tls_error("loading the certificate", rv);
  return std::shared_ptr<const Identity>(std::move(self));
}

Result<EndpointId> peer_endpoint_id(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (!certs || count == 0) return Error("peer sent no certificate", ErrorKind::kRefused);
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) < 0) return Error("cannot read the peer certificate", ErrorKind::kIo);
  // Starts as the refusal and is replaced only once key type, curve and size all match, so a
  // mismatch still passes through the deinit below.
  Result<EndpointId> out = Error("peer certificate does not hold an Ed25519 key", ErrorKind::kRefused);
  if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) >= 0 &&
      gnutls_x509_crt_get_pk_algorithm(crt, nullptr) == GNUTLS_PK_EDDSA_ED25519) {
    gnutls_ecc_curve_t curve;
    gnutls_datum_t x{};
    gnutls_datum_t y{};
    if (gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) >= 0) {
      if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
        EndpointId id;
        std::memcpy(id.bytes.data(), x.data, 32);
        out = id;
      }
      gnutls_release(x.data);
      gnutls_release(y.data);
    }
  }
  gnutls_x509_crt_deinit(crt);
  return out;
}

}  // namespace brv::p2p
