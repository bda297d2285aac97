// Where the short-code service lives: BRIVANTALE_CODE_URL, or the build's default endpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brv {

// The build's default service base (https, no trailing slash).
std::string_view default_code_service_url();

// Reads BRIVANTALE_CODE_URL on every call. Returns the service base without trailing slashes, or
// nothing when short codes are switched off (the value trimmed is empty, "0", "off" or "none" in any
// ASCII letter case). Unset, or not valid UTF-8: the default endpoint. Any thread.
std::optional<std::string> code_service_url();

// The same rules applied to a raw variable value; a null `raw` means the variable is unset.
std::optional<std::string> code_service_url_from(const char* raw);

}  // namespace brv
