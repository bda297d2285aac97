// Key combinations as the AI agent writes them ("ctrl+shift+t"): the key words and their aliases.
// Pure: used by the viewer's AI tools and by the input backends' tests.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "protocol/records.h"

namespace brv {

// Turns a key combination such as "ctrl+shift+t" into key tokens (at least one). Errors:
// "empty key specification", "unknown key '{token}'".
Result<std::vector<KeyToken>> parse_key_spec(const std::string& spec);

}  // namespace brv
