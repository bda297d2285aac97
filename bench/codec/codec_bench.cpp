// Runs the host's per-frame video path (fingerprint, scale, RGBA to I420, H.264 encode) and the viewer's
// decode on synthetic 1920x1080 screen content, then the lossless path, on the calling thread. Prints
// every figure as a name=value line (times in milliseconds) so runs can be compared.
//
//   codec_bench [--frames N] [--lossless-every K]
//
// Figures mean something only from a Release build without sanitizers, for example:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release codec_bench && build/release/bench/codec/codec_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/color_convert.h"
#include "codec/frame_fingerprint.h"
#include "codec/frame_scale.h"
#include "codec/video_decoder.h"
#include "codec/video_encoder.h"
#include "screen_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBitrate = 3'500'000;
constexpr float kFps = 24.0f;
constexpr uint32_t kMaxWidth = 1920;

class Samples {
 public:
  void add(double v) { values_.push_back(v); }
  double percentile(double p) const {
    if (values_.empty()) return 0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const size_t rank = static_cast<size_t>(p / 100.0 * double(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
  }
  double mean() const {
    double sum = 0;
    for (double v : values_) sum += v;
    return values_.empty() ? 0 : sum / double(values_.size());
  }
  size_t count() const { return values_.size(); }

 private:
  std::vector<double> values_;
};

template <class F>
double time_ms(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void print(const char* name, double v) { std::printf("%s=%.3f\n", name, v); }
void print_count(const char* name, uint64_t v) { std::printf("%s=%llu\n", name, static_cast<unsigned long long>(v)); }
void print_stats(const std::string& name, const Samples& s) {
  print((name + "_median_ms").c_str(), s.percentile(50));
  print((name + "_p95_ms").c_str(), s.percentile(95));
}

int fail(const std::string& what) {
  std::fprintf(stderr, "codec_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t frames = 240;
  uint32_t lossless_every = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--lossless-every") == 0) lossless_every = static_cast<uint32_t>(std::atoi(argv[i + 1]));
  }
  if (frames == 0 || lossless_every == 0) return fail("--frames and --lossless-every must be positive");

  brv::bench::SceneConfig scene;
  brv::bench::SceneConfig big_scene;
  big_scene.width = 2560;
  big_scene.height = 1440;
  brv::VideoEncoder h264(kBitrate, kFps, brv::VideoCodecKind::kH264);
  brv::VideoEncoder lossless(kBitrate, kFps, brv::VideoCodecKind::kZstdRgba);
  brv::VideoDecoder h264_decoder;
  brv::VideoDecoder lossless_decoder;

  // encode_all holds every encode call as the capture loop sees it (key, delta and skipped frames).
  Samples fingerprint, scale, scale_down, to_i420, to_rgba, encode_all, encode, encode_key, decode, h264_bytes;
  Samples lossless_encode, lossless_decode, lossless_bytes;
  uint64_t keyframes = 0, skipped = 0, fingerprint_sink = 0, lossless_mismatches = 0;

  std::vector<uint8_t> planes;
  for (uint32_t i = 0; i < frames; ++i) {
    // As the capture loop does it: scale the capture (here already at the maximum width, so the frame
    // is handed on), then fingerprint the result.
    brv::VideoFrame captured = brv::bench::render_scene_frame(scene, i);
    brv::VideoFrame frame;
    scale.add(time_ms([&] { frame = brv::scale_to_max_width(std::move(captured), kMaxWidth); }));
    fingerprint.add(time_ms([&] { fingerprint_sink ^= brv::frame_fingerprint(frame); }));
    if (i % lossless_every == 0) {
      // A larger display reduced to the maximum width.
      const brv::VideoFrame big = brv::bench::render_scene_frame(big_scene, i);
      scale_down.add(time_ms([&] { fingerprint_sink ^= brv::scale_to_max_width(big, kMaxWidth).rgba[4]; }));
    }
    // Into a buffer kept across frames, as the encoder does.
    to_i420.add(time_ms([&] { brv::rgba_to_i420(frame.rgba.data(), frame.width, frame.height, planes); }));
    fingerprint_sink ^= planes[planes.size() / 2];
    // The decoder's share of the decode figure: a fresh RGBA buffer per picture.
    const brv::I420View view{planes.data(), planes.data() + size_t{frame.width} * frame.height,
                             planes.data() + size_t{frame.width} * frame.height * 5 / 4,
                             frame.width, frame.width / 2, frame.width, frame.height};
    to_rgba.add(time_ms([&] { fingerprint_sink ^= brv::i420_to_rgba(view)[8]; }));

    brv::Result<std::optional<brv::VideoPacket>> packet = brv::Error("not run");
    const double encode_ms = time_ms([&] { packet = h264.encode(frame, false); });
    if (!packet.ok()) return fail("H.264 encode: " + packet.error().joined());
    encode_all.add(encode_ms);
    if (!*packet) {
      ++skipped;
    } else {
      const brv::VideoPacket& p = **packet;
      (p.keyframe ? encode_key : encode).add(encode_ms);
      keyframes += p.keyframe ? 1 : 0;
      h264_bytes.add(double(p.payload.size()));
      brv::Result<std::optional<brv::VideoFrame>> decoded = brv::Error("not run");
      decode.add(time_ms([&] { decoded = h264_decoder.decode(p); }));
      if (!decoded.ok()) return fail("H.264 decode: " + decoded.error().joined());
      if (*decoded && ((*decoded)->width != frame.width || (*decoded)->height != frame.height)) {
        return fail("H.264 decode gave the wrong size");
      }
    }

    if (i % lossless_every == 0) {
      brv::Result<std::optional<brv::VideoPacket>> lp = brv::Error("not run");
      lossless_encode.add(time_ms([&] { lp = lossless.encode(frame, false); }));
      if (!lp.ok() || !*lp) return fail("lossless encode failed");
      lossless_bytes.add(double((*lp)->payload.size()));
      brv::Result<std::optional<brv::VideoFrame>> back = brv::Error("not run");
      lossless_decode.add(time_ms([&] { back = lossless_decoder.decode(**lp); }));
      if (!back.ok() || !*back) return fail("lossless decode failed");
      if ((*back)->rgba != frame.rgba) ++lossless_mismatches;
    }
  }

  std::printf("width=%u\nheight=%u\n", scene.width, scene.height);
  print_count("frames", frames);
  print_stats("fingerprint", fingerprint);
  print_stats("scale", scale);
  print_stats("scale_2560x1440", scale_down);
  print_stats("rgba_to_i420", to_i420);
  print_stats("i420_to_rgba", to_rgba);
  print_stats("h264_encode", encode_all);
  print_stats("h264_encode_delta", encode);
  print_stats("h264_encode_key", encode_key);
  print_stats("h264_decode", decode);
  print("h264_bytes_median", h264_bytes.percentile(50));
  print("h264_bytes_p95", h264_bytes.percentile(95));
  print("h264_bytes_mean", h264_bytes.mean());
  print("h264_mbit_per_s", h264_bytes.mean() * double(h264_bytes.count()) * 8.0 / (double(frames) / kFps) / 1e6);
  print_count("h264_keyframes", keyframes);
  print_count("h264_skipped", skipped);
  print_stats("lossless_encode", lossless_encode);
  print_stats("lossless_decode", lossless_decode);
  print("lossless_bytes_median", lossless_bytes.percentile(50));
  print("lossless_bytes_p95", lossless_bytes.percentile(95));
  print_count("lossless_frames", lossless_encode.count());
  print_count("lossless_mismatches", lossless_mismatches);
  // Keeps the measured results alive so that no call is optimised away.
  print_count("sink", fingerprint_sink & 1);
  return 0;
}
