#include "p2p/ticket_base32.h"

#include "base/base32.h"

namespace brv::p2p {

std::string ticket_base32_encode(std::span<const uint8_t> bytes) {
  std::string text = base32_encode(bytes);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Result<std::vector<uint8_t>> ticket_base32_decode(std::string_view text) {
  // Either letter case is accepted; the strict decoder does the rest.
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return base32_decode(upper);
}

}  // namespace brv::p2p
