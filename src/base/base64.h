// Base64 in two strict forms: URL-safe without padding (invite codes) and standard with padding
// (screenshots). Each decoder accepts only what its encoder produces: its own alphabet, its own padding
// rule, and zero bits in the unused low part of the last symbol.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace brv {

// The URL-safe alphabet: A-Z a-z 0-9 - _, no "=".
inline constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url_encode(ByteSpan data);
Result<Bytes> base64url_decode(std::string_view text);

// Alphabet A-Z a-z 0-9 + /, padded with "=" to a multiple of four.
std::string base64_encode(ByteSpan data);
Result<Bytes> base64_decode(std::string_view text);

}  // namespace brv
