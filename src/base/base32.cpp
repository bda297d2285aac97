/*
 * Hands both directions to the shared radix codec with five bits per symbol, matching the
 * alphabet's 32 characters.
 */
#include "base/base32.h"

#include "base/radix_codec.h"

namespace brv {
namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}  // namespace

std::string base32_encode(ByteSpan data) { return radix_internal::encode(data, kAlphabet, 5); }

Result<Bytes> base32_decode(std::string_view text) {
  return radix_internal::decode(text, kAlphabet, 5);
}

}  // namespace brv
