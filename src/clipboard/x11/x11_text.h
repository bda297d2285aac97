// Conversions between UTF-8 and the Latin-1 of the X STRING target.
#pragma once

#include <string>

namespace brv {

std::string latin1_to_utf8(const std::string& latin1);
// Characters outside Latin-1 (and invalid bytes) become '?'.
std::string utf8_to_latin1(const std::string& utf8);

}  // namespace brv
