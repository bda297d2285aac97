// The base32 of ticket text: RFC 4648 alphabet, no padding, written in lower case, read in either case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brv::p2p {

std::string ticket_base32_encode(std::span<const uint8_t> bytes);
// Refuses padding, characters outside the alphabet, impossible lengths and non-zero unused bits.
Result<std::vector<uint8_t>> ticket_base32_decode(std::string_view text);

}  // namespace brv::p2p
