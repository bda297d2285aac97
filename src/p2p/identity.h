// An endpoint's identity: a fresh Ed25519 key pair and a self-signed certificate for it, loaded into
// GnuTLS credentials that every connection of the endpoint shares. Immutable after creation, so any
// thread may use it.
#pragma once

#include <memory>

#include <gnutls/gnutls.h>

#include "base/result.h"
#include "p2p/endpoint_id.h"

namespace brv::p2p {

class Identity {
 public:
  static Result<std::shared_ptr<const Identity>> generate();
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  const EndpointId& id() const { return id_; }
  gnutls_certificate_credentials_t credentials() const { return cred_; }

 private:
  Identity() = default;
  EndpointId id_;
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// The Ed25519 key inside the peer's certificate of an established or handshaking session.
Result<EndpointId> peer_endpoint_id(gnutls_session_t session);

}  // namespace brv::p2p
