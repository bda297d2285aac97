// Cryptographically secure random bytes from the kernel (getrandom). There is no fallback to a weaker
// source: if the kernel cannot deliver, the process aborts rather than hand out guessable secrets.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace brv {

void secure_random_fill(std::span<uint8_t> out);
Bytes secure_random_bytes(size_t n);

}  // namespace brv
