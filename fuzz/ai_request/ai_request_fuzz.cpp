// Reads arbitrary text as a tool request, a bridge envelope and a tool response. Whatever reads must
// write stably: written, read back and written again gives the same text. (A read request need not
// read back: a 32-bit scroll amount may overflow to an infinity, which is written as null and refused.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai_bridge/ai_tool_request.h"
#include "ai_bridge/ai_tool_response.h"

namespace {

template <class T, class Read, class Write>
void check_stable(const T& value, Read read, Write write) {
  const std::string once = write(value);
  auto again = read(once);
  if (!again.ok()) return;
  if (write(*again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = brv::ai_tool_request_from_json(text); r.ok()) {
    check_stable(*r, brv::ai_tool_request_from_json, brv::ai_tool_request_to_json);
    if (brv::ai_tool_name(*r).empty()) std::abort();
  }
  if (auto e = brv::bridge_envelope_from_json(text); e.ok()) {
    check_stable(*e, brv::bridge_envelope_from_json, brv::bridge_envelope_to_json);
  }
  if (auto resp = brv::ai_tool_response_from_json(text); resp.ok()) {
    check_stable(*resp, brv::ai_tool_response_from_json, brv::ai_tool_response_to_json);
    (void)brv::ai_tool_response_to_json_pretty(*resp);
  }
  return 0;
}
