/*
 * Writes each byte's high nibble first and keeps leading zeros, so 0x0a gives "0a".
 */
#include "p2p/endpoint_id.h"

namespace brv::p2p {

std::string EndpointId::to_hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

}  // namespace brv::p2p
