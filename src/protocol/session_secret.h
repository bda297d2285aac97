// The 16-byte session secret: made fresh by each host start, carried in the invite as base32 text, and
// proven by the viewer in its hello.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brv {

inline constexpr size_t kSessionSecretSize = 16;
using SessionSecretBytes = std::array<uint8_t, kSessionSecretSize>;

// From the kernel's secure random source.
SessionSecretBytes random_session_secret();

// 26 characters of upper-case unpadded base32.
std::string session_secret_to_b32(const SessionSecretBytes& secret);

// White_Space trimmed from both ends, then strict base32 ("invalid session secret encoding" over the
// decoder's error), then exactly 16 bytes ("session secret must be 16 bytes").
Result<SessionSecretBytes> decode_session_secret_text(std::string_view secret_b32);

// The host's check of a hello: the text decodes as above to exactly `own`, compared in constant time.
bool session_secret_matches(std::string_view secret_b32, const SessionSecretBytes& own);

}  // namespace brv
