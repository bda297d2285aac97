// Shared bit-packing for the base32 and base64 codecs (internal to base/).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace brv::radix_internal {

// Symbols of `bits` width each, most significant bits first; no padding.
std::string encode(ByteSpan data, std::string_view alphabet, int bits);

// Strict inverse of encode(): every character must be in `alphabet`, the length must be one a byte
// count can produce, and the unused low bits of the last symbol must be zero.
Result<Bytes> decode(std::string_view text, std::string_view alphabet, int bits);

// "'x'" for a printable ASCII byte, "byte 0xNN" otherwise; used in error texts.
std::string describe_symbol(char c);

}  // namespace brv::radix_internal
