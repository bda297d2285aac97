// Any bytes: parsing either refuses them or gives a packet that writes back to the same bytes (with the
// unknown flag bits cleared) and parses again to the same packet.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/video_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto packet = brv::VideoPacket::parse({data, size});
  if (!packet.ok()) {
    if (packet.error().message().empty()) __builtin_trap();
    return 0;
  }
  std::vector<uint8_t> expected(data, data + size);
  expected[25] &= 0x03;
  const std::vector<uint8_t> written = packet->to_bytes();
  if (written != expected) __builtin_trap();
  auto again = brv::VideoPacket::parse(written);
  if (!again.ok() || !(*again == *packet)) __builtin_trap();
  return 0;
}
