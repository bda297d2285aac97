/*
 * Decides the short-code service base from one environment variable. Three outcomes stay distinct:
 * the built-in default, no service at all, and a given base, which may be an empty string.
 */
#include "rendezvous/code_service_url.h"

#include <cstdlib>

#include "base/text.h"
#include "base/utf8.h"

#ifndef BRV_DEFAULT_CODE_SERVICE_URL
// The build may define this macro itself; the value here applies otherwise.
#define BRV_DEFAULT_CODE_SERVICE_URL "https://codes.brivantale.invalid"
#endif

namespace brv {
namespace {

// Folds A to Z alone, independent of the locale; other bytes must match exactly.
bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view default_code_service_url() { return BRV_DEFAULT_CODE_SERVICE_URL; }

std::optional<std::string> code_service_url_from(const char* raw) {
  // The null test comes first because the UTF-8 check needs text to read.
  if (raw == nullptr || !is_valid_utf8(raw)) {
    return std::string(default_code_service_url());
  }
  std::string_view value = trim_white_space(raw);
  if (value.empty() || value == "0" || equals_ascii_ignore_case(value, "off") ||
      equals_ascii_ignore_case(value, "none")) {
    return std::nullopt;
  }
  // Slashes go only after the switch-off test: "off/" is a base named "off", "///" an empty base.
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return std::string(value);
}

std::optional<std::string> code_service_url() {
  return code_service_url_from(std::getenv("BRIVANTALE_CODE_URL"));
}

}  // namespace brv
