#include "base/base64.h"

#include <fmt/format.h>

#include "base/radix_codec.h"

namespace brv {
namespace {
constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string base64url_encode(ByteSpan data) { return radix_internal::encode(data, kBase64UrlAlphabet, 6); }

Result<Bytes> base64url_decode(std::string_view text) {
  return radix_internal::decode(text, kBase64UrlAlphabet, 6);
}

std::string base64_encode(ByteSpan data) {
  std::string out = radix_internal::encode(data, kStdAlphabet, 6);
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Error(fmt::format("invalid length {}", text.size()), ErrorKind::kInvalidInput);
  }
  // At most two "=" and only at the very end; any other "=" is
  // refused by the symbol check, and the body's length then always matches the padding.
  size_t body = text.size();
  while (body > 0 && text.size() - body < 2 && text[body - 1] == '=') --body;
  return radix_internal::decode(text.substr(0, body), kStdAlphabet, 6);
}

}  // namespace brv
