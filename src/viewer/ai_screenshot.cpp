#include "viewer/ai_screenshot.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>

namespace brv {
namespace {

// One output sample's input range and its weights (fixed point, summing to kOne).
struct Contribution {
  uint32_t first = 0;
  std::vector<int32_t> weights;
};

constexpr int kWeightBits = 14;
constexpr int32_t kOne = 1 << kWeightBits;

std::vector<Contribution> triangle_contributions(uint32_t src, uint32_t dst) {
  const double scale = static_cast<double>(dst) / src;
  // A reduction widens the filter so that every input sample contributes.
  const double support = scale < 1.0 ? 1.0 / scale : 1.0;
  std::vector<Contribution> out(dst);
  std::vector<double> w;
  for (uint32_t o = 0; o < dst; ++o) {
    const double center = (o + 0.5) / scale - 0.5;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)) + 1);
    const int64_t hi = std::min<int64_t>(src - 1, static_cast<int64_t>(std::ceil(center + support)) - 1);
    w.clear();
    double total = 0;
    for (int64_t i = lo; i <= hi; ++i) {
      const double t = 1.0 - std::abs(static_cast<double>(i) - center) / support;
      w.push_back(t > 0 ? t : 0);
      total += w.back();
    }
    Contribution& c = out[o];
    if (w.empty() || total <= 0) {  // cannot happen with support >= 1, but stay inside the row
      c.first = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(std::lround(center)), 0, src - 1));
      c.weights = {kOne};
      continue;
    }
    c.first = static_cast<uint32_t>(lo);
    c.weights.resize(w.size());
    int32_t sum = 0;
    size_t biggest = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      c.weights[k] = static_cast<int32_t>(std::lround(w[k] / total * kOne));
      sum += c.weights[k];
      if (c.weights[k] > c.weights[biggest]) biggest = k;
    }
    c.weights[biggest] += kOne - sum;  // exact unity gain: flat areas keep their value
  }
  return out;
}

// The 14-bit weights (summing to kOne) cut to 8 bits summing to exactly 256: floors first, then the
// missing units to the largest remainders, so no weight goes negative however many taps there are.
std::vector<uint16_t> weights_to_8_bits(const std::vector<int32_t>& weights) {
  constexpr int kShift = kWeightBits - 8;
  std::vector<uint16_t> out(weights.size());
  std::vector<size_t> order(weights.size());
  int32_t sum = 0;
  for (size_t k = 0; k < weights.size(); ++k) {
    out[k] = static_cast<uint16_t>(weights[k] >> kShift);
    sum += out[k];
    order[k] = k;
  }
  const int32_t mask = (1 << kShift) - 1;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return (weights[a] & mask) > (weights[b] & mask); });
  for (size_t i = 0; sum < 256 && i < order.size(); ++i, ++sum) ++out[order[i]];
  return out;
}

uint8_t to_byte(int32_t acc) {
  const int32_t v = (acc + kOne / 2) >> kWeightBits;
  return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255));
}

struct PngSink {
  Bytes* out;
};

void png_write_to_sink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + length);
}

void png_flush_noop(png_structp) {}

struct PngErrorSlot {
  char message[256];
  std::jmp_buf jump;
};

[[noreturn]] void png_on_error(png_structp png, png_const_charp message) {
  auto* slot = static_cast<PngErrorSlot*>(png_get_error_ptr(png));
  std::snprintf(slot->message, sizeof slot->message, "%s", message ? message : "libpng error");
  std::longjmp(slot->jump, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

// The libpng calls. Only trivially destructible objects live in this frame, because an error returns
// through longjmp.
bool write_png(png_structp png, png_infop info, const RgbaView& image, const PngSettings& settings,
               PngErrorSlot& slot) {
  if (setjmp(slot.jump)) return false;
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, settings.compression_level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(image.width) * 4;
  for (uint32_t row = 0; row < image.height; ++row) {
    png_write_row(png, image.data + stride * row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Status check_frame_buffer(const VideoFrame& frame) {
  const uint64_t w = frame.width;
  const uint64_t h = frame.height;
  // w × h always fits in 64 bits; the product with 4 may not.
  if (w == 0 || h == 0 || w * h > UINT64_MAX / 4 || w * h * 4 > frame.rgba.size()) {
    return Error("invalid frame buffer");
  }
  return {};
}

RgbaImage resize_triangle(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint32_t width,
                          uint32_t height) {
  const std::vector<Contribution> cols = triangle_contributions(src_width, width);
  const std::vector<Contribution> rows = triangle_contributions(src_height, height);
  // Weights sum to kOne, so 32-bit accumulators hold 255 × kOne with room to spare.

  // Vertical pass first: it runs over whole rows and leaves fewer rows for the horizontal pass. Its
  // weights are cut to 8 bits (summing to 256) so the sums fit 16-bit lanes (255 × 256 < 65536),
  // which plain SSE2 multiplies eight at a time.
  const size_t src_stride = static_cast<size_t>(src_width) * 4;
  std::vector<uint8_t> mid(src_stride * height);
  std::vector<uint16_t> acc(src_stride);
  for (uint32_t y = 0; y < height; ++y) {
    const Contribution& c = rows[y];
    const std::vector<uint16_t> w8 = weights_to_8_bits(c.weights);
    std::fill(acc.begin(), acc.end(), uint16_t{128});  // rounding
    uint16_t* a = acc.data();
    for (size_t k = 0; k < w8.size(); ++k) {
      const uint8_t* in = src + (c.first + k) * src_stride;
      const uint16_t wk = w8[k];
      for (size_t i = 0; i < src_stride; ++i) a[i] = static_cast<uint16_t>(a[i] + in[i] * wk);
    }
    uint8_t* out = mid.data() + y * src_stride;
    for (size_t i = 0; i < src_stride; ++i) out[i] = static_cast<uint8_t>(a[i] >> 8);
  }

  // Horizontal pass, with each output pixel's weights padded to one common tap count.
  size_t taps = 1;
  for (const Contribution& c : cols) taps = std::max(taps, c.weights.size());
  std::vector<int32_t> flat(static_cast<size_t>(width) * taps, 0);
  std::vector<uint32_t> first(width);
  for (uint32_t x = 0; x < width; ++x) {
    // Shift the window left where padding would run past the row's end.
    const uint32_t start = std::min<uint32_t>(cols[x].first, src_width - static_cast<uint32_t>(std::min<size_t>(taps, src_width)));
    first[x] = start;
    for (size_t k = 0; k < cols[x].weights.size(); ++k) {
      flat[x * taps + (cols[x].first - start) + k] = cols[x].weights[k];
    }
  }
  RgbaImage img;
  img.width = width;
  img.height = height;
  img.rgba.resize(static_cast<size_t>(width) * height * 4);
  const size_t usable_taps = std::min<size_t>(taps, src_width);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = mid.data() + y * src_stride;
    uint8_t* out = img.rgba.data() + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const int32_t* w = flat.data() + x * taps;
      const uint8_t* p = in + static_cast<size_t>(first[x]) * 4;
      int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      for (size_t k = 0; k < usable_taps; ++k) {
        a0 += p[0] * w[k];
        a1 += p[1] * w[k];
        a2 += p[2] * w[k];
        a3 += p[3] * w[k];
        p += 4;
      }
      out[x * 4 + 0] = to_byte(a0);
      out[x * 4 + 1] = to_byte(a1);
      out[x * 4 + 2] = to_byte(a2);
      out[x * 4 + 3] = to_byte(a3);
    }
  }
  return img;
}

ShapedScreenshot shape_screenshot(const VideoFrame& frame, const ScreenshotShape& shape) {
  const uint32_t W = frame.width;
  const uint32_t H = frame.height;
  uint32_t x = 0, y = 0, w = W, h = H;
  if (shape.crop_x && shape.crop_y && shape.crop_w && shape.crop_h) {
    x = std::min(*shape.crop_x, W - 1);
    y = std::min(*shape.crop_y, H - 1);
    w = std::max<uint32_t>(1, std::min(*shape.crop_w, W - x));
    h = std::max<uint32_t>(1, std::min(*shape.crop_h, H - y));
  }
  const bool scale = shape.max_width && *shape.max_width >= 64 && *shape.max_width < w;

  RgbaImage cropped;
  const uint8_t* pixels = frame.rgba.data();
  if (x != 0 || y != 0 || w != W || h != H) {
    cropped.width = w;
    cropped.height = h;
    cropped.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (uint32_t row = 0; row < h; ++row) {
      std::memcpy(cropped.rgba.data() + static_cast<size_t>(row) * w * 4,
                  frame.rgba.data() + ((static_cast<size_t>(y) + row) * W + x) * 4, static_cast<size_t>(w) * 4);
    }
    pixels = cropped.rgba.data();
  }
  if (scale) {
    const uint32_t new_w = *shape.max_width;
    const uint64_t scaled_h = static_cast<uint64_t>(h) * new_w / w;
    const uint32_t new_h = static_cast<uint32_t>(std::max<uint64_t>(1, scaled_h));
    ShapedScreenshot out;
    out.image = resize_triangle(pixels, w, h, new_w, new_h);
    return out;
  }
  ShapedScreenshot out;
  out.whole_frame = pixels == frame.rgba.data();
  out.image = std::move(cropped);
  return out;
}

RgbaView ShapedScreenshot::view(const VideoFrame& frame) const {
  if (whole_frame) return RgbaView{frame.rgba.data(), frame.width, frame.height};
  return RgbaView{image.rgba.data(), image.width, image.height};
}

// Level 1 without row filters was the fastest setting that still compresses in the AI benchmark
// (bench/ai); level 0 stores 8 MB for a full-size frame.
PngSettings screenshot_png_settings() { return PngSettings{1, PNG_FILTER_NONE}; }

Result<Bytes> encode_png_rgba(const RgbaView& image, const PngSettings& settings) {
  PngErrorSlot slot{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &slot, png_on_error, png_on_warning);
  if (!png) return Error("could not create the PNG writer");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return Error("could not create the PNG writer");
  }
  Bytes out;
  out.reserve(static_cast<size_t>(image.width) * image.height + 1024);
  PngSink sink{&out};
  png_set_write_fn(png, &sink, png_write_to_sink, png_flush_noop);
  const bool ok = write_png(png, info, image, settings, slot);
  png_destroy_write_struct(&png, &info);
  if (!ok) return Error(std::string(slot.message));
  return out;
}

}  // namespace brv
