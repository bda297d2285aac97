/*
 * Repacks bits between 8-bit bytes and symbols of a given width. Both directions shift input into
 * the low end of acc and take output from its top, with held counting the bits not yet emitted.
 * decode refuses text that encode could not have produced and names a bad symbol through
 * describe_symbol.
 */
#include "base/radix_codec.h"

#include <fmt/format.h>

namespace brv::radix_internal {

std::string encode(ByteSpan data, std::string_view alphabet, int bits) {
  std::string out;
  out.reserve((data.size() * 8 + bits - 1) / bits);
  const uint32_t mask = (1u << bits) - 1;
  uint32_t acc = 0;
  int held = 0;
  for (uint8_t b : data) {
    acc = (acc << 8) | b;
    held += 8;
    while (held >= bits) {
      held -= bits;
      out.push_back(alphabet[(acc >> held) & mask]);
    }
    acc &= (1u << held) - 1;
  }
  // Left-aligns the leftover bits in a last symbol with zeros below: base32 of "f" leaves 110,
  // which becomes 11000, index 24, 'Y'.
  if (held > 0) out.push_back(alphabet[(acc << (bits - held)) & mask]);
  return out;
}

std::string describe_symbol(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u <= 0x7e) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02X}", u);
}

Result<Bytes> decode(std::string_view text, std::string_view alphabet, int bits) {
  std::array<int8_t, 256> value{};
  value.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);

  Bytes out;
  out.reserve(text.size() * bits / 8);
  uint32_t acc = 0;
  int held = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const int v = value[static_cast<unsigned char>(text[i])];
    if (v < 0) {
      return Error(fmt::format("invalid symbol {} at offset {}", describe_symbol(text[i]), i),
                   ErrorKind::kInvalidInput);
    }
    acc = (acc << bits) | static_cast<uint32_t>(v);
    held += bits;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(acc >> held));
      // Dropping the emitted bits leaves only the unused ones for the zero test after the loop.
      acc &= (1u << held) - 1;
    }
  }
  // A whole symbol left over means the text stops at a length no byte count gives.
  if (held >= bits) {
    // Three base32 symbols are 15 bits: one byte goes out and 7 bits stay, more than a symbol.
    return Error(fmt::format("invalid length {}", text.size()), ErrorKind::kInvalidInput);
  }
  if (acc != 0) {
    return Error(fmt::format("non-zero trailing bits in the last symbol at offset {}", text.size() - 1),
                 ErrorKind::kInvalidInput);
  }
  return out;
}

}  // namespace brv::radix_internal
