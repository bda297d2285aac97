// Base32 (RFC 4648 alphabet A-Z 2-7), upper case and unpadded. The decoder accepts only the form the
// encoder produces: no lower case, no padding or blanks, a length a byte count can have, and zero bits
// in the unused low part of the last symbol.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace brv {

std::string base32_encode(ByteSpan data);
Result<Bytes> base32_decode(std::string_view text);

}  // namespace brv
