// Untrusted packets into one decoder. The input is a series of packets, each as: codec byte (bit 0:
// lossless), width and height (one byte each, mapped to 16..142 so lossless frames stay small), a
// 16-bit big-endian payload length, then the payload. Every decoded frame must keep the frame
// invariant; a lossless frame must have the packet's size. The decoder lives across inputs, as a
// viewer's does across packets (and making an OpenH264 decoder per input is slow under the sanitizers).
#include <cstddef>
#include <cstdint>

#include "codec/video_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brv::VideoDecoder decoder;
  size_t pos = 0;
  uint64_t sequence = 0;
  while (size - pos >= 5) {
    brv::VideoPacket packet;
    packet.sequence = ++sequence;
    packet.codec = (data[pos] & 1) ? brv::VideoCodecKind::kZstdRgba : brv::VideoCodecKind::kH264;
    packet.width = 16 + 2 * uint32_t{data[pos + 1] % 64u};
    packet.height = 16 + 2 * uint32_t{data[pos + 2] % 64u};
    size_t len = (size_t{data[pos + 3]} << 8) | data[pos + 4];
    pos += 5;
    if (len > size - pos) len = size - pos;
    packet.payload.assign(data + pos, data + pos + len);
    pos += len;

    auto frame = decoder.decode(packet);
    if (!frame.ok()) {
      if (frame.error().message().empty()) __builtin_trap();
      continue;
    }
    if (!*frame) continue;
    const brv::VideoFrame& f = **frame;
    if (f.rgba.size() != size_t{f.width} * f.height * 4) __builtin_trap();
    if (packet.codec == brv::VideoCodecKind::kZstdRgba && (f.width != packet.width || f.height != packet.height)) {
      __builtin_trap();
    }
  }
  return 0;
}
