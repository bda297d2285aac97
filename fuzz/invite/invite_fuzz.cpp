// Parses arbitrary text as an invite code; whatever parses must carry version 1 and a 16-byte secret,
// and must survive encode then parse unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/invite_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto invite = brv::parse_invite_code(text);
  if (!invite.ok()) return 0;
  if (invite->version != 1 || !brv::decode_session_secret(*invite).ok()) std::abort();
  auto code = brv::encode_invite_code(*invite);
  if (!code.ok()) std::abort();
  auto again = brv::parse_invite_code(*code);
  if (!again.ok() || !(*again == *invite)) std::abort();
  return 0;
}
