/*
 * Makes the session secret, writes it as base32 text and checks text that comes back. The
 * comparison goes through the same decoder as plain decoding, so both accept the same spellings.
 */
#include "protocol/session_secret.h"

#include <algorithm>

#include "base/base32.h"
#include "base/constant_time.h"
#include "base/random.h"
#include "base/text.h"

namespace brv {

SessionSecretBytes random_session_secret() {
  SessionSecretBytes s;
  secure_random_fill(s);
  return s;
}

std::string session_secret_to_b32(const SessionSecretBytes& secret) { return base32_encode(secret); }

Result<SessionSecretBytes> decode_session_secret_text(std::string_view secret_b32) {
  auto bytes = base32_decode(trim_white_space(secret_b32));
  if (!bytes.ok()) return std::move(bytes).error().context("invalid session secret encoding");
  // Must precede the copy: `out` holds exactly 16 bytes, and a longer decoded value would write
  // past it.
  if (bytes->size() != kSessionSecretSize) {
    return Error("session secret must be 16 bytes", ErrorKind::kInvalidInput);
  }
  SessionSecretBytes out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

bool session_secret_matches(std::string_view secret_b32, const SessionSecretBytes& own) {
  auto theirs = decode_session_secret_text(secret_b32);
  // A failed decode counts as no match, and && keeps *theirs from being read then.
  return theirs.ok() && constant_time_equal(*theirs, own);
}

}  // namespace brv
