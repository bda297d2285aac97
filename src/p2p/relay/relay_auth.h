// Proof of an endpoint key on the relay: the client signs the server's fresh challenge with the
// Ed25519 key of its endpoint identity; the server checks it against the claimed endpoint id.
#pragma once

#include <span>

#include <gnutls/gnutls.h>

#include "base/bytes.h"
#include "base/result.h"
#include "p2p/endpoint_id.h"
#include "p2p/relay/relay_frames.h"

namespace brv::relay {

// Signs with the first key loaded into `cred` (an endpoint identity's credentials). Any thread.
Result<Bytes> sign_challenge(gnutls_certificate_credentials_t cred, std::span<const uint8_t, kChallengeLen> challenge);

// True when `id` is a canonical Ed25519 point of the prime-order subgroup, as every key made from a
// secret is: no small-order or mixed-order point. Any thread.
bool is_full_order_key(const p2p::EndpointId& id);

// True when `id` is a full-order key and `sig` its signature over the challenge. Any thread.
bool verify_challenge(const p2p::EndpointId& id, std::span<const uint8_t, kChallengeLen> challenge, ByteSpan sig);

}  // namespace brv::relay
