// Comparison of secrets whose running time does not depend on where the inputs differ.
#pragma once

#include "base/bytes.h"

namespace brv {

// False at once for different lengths (lengths are not secret); otherwise looks at every byte.
bool constant_time_equal(ByteSpan a, ByteSpan b);

}  // namespace brv
