// The 4-symbol check code that both users compare before the host approves a viewer. It binds the
// session secret to the two endpoints of one connection; only the host computes it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "protocol/session_secret.h"

namespace brv {

using EndpointIdBytes = std::array<uint8_t, 32>;

// Digits and upper-case letters without I, L, O and U: 32 symbols, so a byte maps without bias.
inline constexpr std::string_view kSasAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// Marks the hash as this program's check code; exactly 17 bytes.
inline constexpr std::string_view kSasDomainLabel = "brivantale-sas-v1";

// BLAKE3 over label, host id, viewer id, secret (in that order, the host's own id first); the first
// four digest bytes become the four symbols.
std::string compute_sas_code(const EndpointIdBytes& host_id, const EndpointIdBytes& viewer_id,
                             const SessionSecretBytes& secret);

// One alphabet symbol per byte (byte value modulo the alphabet size), in byte order. At most 32 bytes
// are mapped; any beyond that are ignored.
std::string sas_symbols_string(ByteSpan bytes);

}  // namespace brv
