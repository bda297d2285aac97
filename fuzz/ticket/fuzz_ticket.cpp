// Any text either fails to parse or parses to an address whose ticket text parses back to the same
// address.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/endpoint_ticket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto addr = brv::parse_endpoint_ticket(text);
  if (!addr.ok()) return 0;
  auto again = brv::parse_endpoint_ticket(brv::p2p::format_ticket(*addr));
  if (!again.ok() || !(*again == *addr)) std::abort();
  return 0;
}
