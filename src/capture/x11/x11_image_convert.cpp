/*
 * Converts X images to tightly packed RGBA. The common little-endian 32-bit layout goes through a
 * bulk conversion, while other layouts are read pixel by pixel and scaled through their channel
 * masks.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include "capture/x11/x11_image_convert.h"

#include <bit>

#include "capture/bgrx_to_rgba.h"

namespace brv {

namespace {

// Scales a masked channel value to 8 bits.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  // Without this, an empty mask would lead to a shift by the full word width and a division by
  // zero.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long v = (pixel & mask) >> shift;
  // Wide channels keep their top 8 bits: 1023 of 10 bits becomes 255.
  if (bits >= 8) return uint8_t(v >> (bits - 8));
  // Narrow channels stretch to the full range: with 5 bits, 31 gives 255 and 16 gives 131.
  return uint8_t((v * 255u) / ((1u << bits) - 1u));
}

}  // namespace

Result<VideoFrame> convert_ximage_to_frame(const XImage& image) {
  VideoFrame frame;
  BRV_CHECK(convert_ximage_into(image, frame));
  return frame;
}

Status convert_ximage_into(const XImage& image, VideoFrame& frame) {
  if (image.width <= 0 || image.height <= 0) return Error("empty image", ErrorKind::kIo);
  frame.width = uint32_t(image.width);
  frame.height = uint32_t(image.height);
  frame.rgba.resize(size_t(frame.width) * frame.height * 4);
  uint8_t* out = frame.rgba.data();

  const bool fast = std::endian::native == std::endian::little && image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
                    image.green_mask == 0x00ff00 && image.blue_mask == 0x0000ff;
  if (fast) {
    // Source rows may be padded, hence the separate stride.
    bgrx_to_rgba(reinterpret_cast<const uint8_t*>(image.data), size_t(image.bytes_per_line), frame.width, frame.height,
                 out);
    return {};
  }
  XImage& img = const_cast<XImage&>(image);  // XGetPixel takes a non-const image but only reads it
  for (uint32_t row = 0; row < frame.height; ++row) {
    for (uint32_t col = 0; col < frame.width; ++col) {
      const unsigned long px = XGetPixel(&img, int(col), int(row));
      uint8_t* dst = out + (size_t(row) * frame.width + col) * 4;
      dst[0] = channel(px, image.red_mask);
      dst[1] = channel(px, image.green_mask);
      dst[2] = channel(px, image.blue_mask);
      dst[3] = 0xff;
    }
  }
  return {};
}

}  // namespace brv
