// Runs the host's per-frame video path exactly as the capture thread does (capture of a desktop-like
// 1920x1080 scene, scale, fingerprint and skip rule, RGBA to I420, H.264 encode, packet bytes into the
// latest-packet cell), then the viewer's parse and decode into a recycled buffer, on the calling thread.
// Beside that it times the pieces on their own (the colour conversions into kept buffers, as the
// encoder and decoder use them; the fingerprint; scaling a larger display into a kept frame, as the
// capture thread scales) and the lossless path.
// Prints every figure as a name=value line (times in milliseconds) so runs can be compared.
//
//   codec_bench [--frames N] [--lossless-every K]
//
// Figures mean something only from a Release build without sanitizers, for example:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release codec_bench && build/release/bench/codec/codec_bench

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "codec/color_convert.h"
#include "codec/frame_buffer_pool.h"
#include "codec/frame_fingerprint.h"
#include "codec/frame_scale.h"
#include "codec/video_decoder.h"
#include "codec/video_encoder.h"
#include "host/capture_encode_loop.h"
#include "scene_capture_source.h"
#include "screen_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBitrate = 3'500'000;
constexpr float kFps = 24.0f;
constexpr uint32_t kMaxWidth = 1920;  // the host's maximum width (its configuration's default)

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
// With the fastest run too: on a shared machine it is the best estimate of the cost on an idle core.
void print_stats_min(const std::string& name, const Samples& s) {
  print_stats(name, s);
  print((name + "_min_ms").c_str(), s.percentile(0));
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

  // The capture thread's own pass over a scene source, publishing into a cell this thread drains.
  asio::io_context io;
  brv::CaptureLoopParams params;
  params.stop = std::make_shared<std::atomic<bool>>(false);
  params.keyframe = std::make_shared<std::atomic<bool>>(true);
  params.flags = std::make_shared<brv::SessionFlags>(brv::SessionFlagValues{});
  auto scene_source = std::make_unique<brv::bench::SceneCaptureSource>(scene, 48);
  brv::bench::SceneCaptureSource* source = scene_source.get();
  params.capture = std::make_shared<brv::SharedCaptureSource>(std::move(scene_source));
  params.cell = brv::PacketCell::create(io.get_executor());
  params.bitrate = kBitrate;
  params.fps = static_cast<uint32_t>(kFps);
  params.max_width = kMaxWidth;
  params.codec = brv::VideoCodecKind::kH264;
  brv::CapturePass pass(params);

  brv::VideoEncoder lossless(kBitrate, kFps, brv::VideoCodecKind::kZstdRgba);
  brv::VideoDecoder h264_decoder;
  brv::VideoDecoder lossless_decoder;
  auto frame_buffers = std::make_shared<brv::FrameBufferPool>();

  Samples host_pass, decode, capture_to_decoded, h264_bytes;
  Samples fingerprint, scale_down, to_i420, to_rgba, copy_anchor;
  Samples lossless_encode, lossless_decode, lossless_bytes;
  uint64_t keyframes = 0, no_packet = 0, fingerprint_sink = 0, lossless_mismatches = 0;

  std::vector<uint8_t> planes, pixels, copy_buffer;
  brv::VideoFrame big_scaled;  // as the capture pass keeps its scaled frame
  std::shared_ptr<const brv::VideoFrame> shown;  // the viewer's latest frame
  for (uint32_t i = 0; i < frames; ++i) {
    brv::CapturePass::Outcome outcome{};
    const auto t0 = Clock::now();
    host_pass.add(time_ms([&] { outcome = pass.run(); }));
    if (outcome != brv::CapturePass::Outcome::kPublished) {
      if (outcome != brv::CapturePass::Outcome::kNoPacket) return fail("a pass of a changing screen did not publish");
      ++no_packet;
    } else {
      std::optional<brv::PacketBytes> bytes = params.cell->take();
      brv::Result<brv::VideoPacket> p = brv::VideoPacket::parse(**bytes);
      if (!p.ok()) return fail("packet parse: " + p.error().joined());
      keyframes += p->keyframe ? 1 : 0;
      h264_bytes.add(double(p->payload.size()));
      brv::Result<std::optional<brv::VideoFrame>> decoded = brv::Error("not run");
      decode.add(time_ms([&] { decoded = h264_decoder.decode(*p, frame_buffers->take()); }));
      if (!decoded.ok()) return fail("H.264 decode: " + decoded.error().joined());
      if (*decoded) {
        if ((*decoded)->width != scene.width || (*decoded)->height != scene.height) {
          return fail("H.264 decode gave the wrong size");
        }
        shown = brv::FrameBufferPool::share(frame_buffers, std::move(**decoded));
        capture_to_decoded.add(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }

    // The pieces on their own, on a capture of the same scene.
    const brv::VideoFrame frame = *source->capture_frame();
    fingerprint.add(time_ms([&] { fingerprint_sink ^= brv::frame_fingerprint(frame); }));
    to_i420.add(time_ms([&] { brv::rgba_to_i420(frame.rgba.data(), frame.width, frame.height, planes); }));
    fingerprint_sink ^= planes[planes.size() / 2];
    const brv::I420View view{planes.data(), planes.data() + size_t{frame.width} * frame.height,
                             planes.data() + size_t{frame.width} * frame.height * 5 / 4,
                             frame.width, frame.width / 2, frame.width, frame.height};
    to_rgba.add(time_ms([&] { brv::i420_to_rgba(view, pixels); }));
    fingerprint_sink ^= pixels[8];
    // The anchor: one copy of the frame's bytes into a kept buffer of the same size.
    copy_buffer.resize(frame.rgba.size());
    copy_anchor.add(time_ms([&] { std::memcpy(copy_buffer.data(), frame.rgba.data(), frame.rgba.size()); }));
    fingerprint_sink ^= copy_buffer[copy_buffer.size() / 3];
    if (i % lossless_every == 0) {
      // A larger display reduced to the host's maximum width as the capture thread reduces it: into a
      // frame whose buffer is kept from pass to pass.
      const brv::VideoFrame big = brv::bench::render_scene_frame(big_scene, i);
      bool scaled = false;
      scale_down.add(time_ms([&] { scaled = brv::scale_to_max_width_into(big, kMaxWidth, big_scaled); }));
      if (!scaled || big_scaled.width != kMaxWidth) return fail("the larger display was not scaled down");
      fingerprint_sink ^= big_scaled.rgba[big_scaled.rgba.size() / 2];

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
  print_stats_min("host_pass", host_pass);
  print_stats_min("h264_decode", decode);
  print_stats("capture_to_decoded_one_thread", capture_to_decoded);
  print_stats_min("fingerprint", fingerprint);
  print_stats_min("host_scale_2560x1440", scale_down);
  print_stats_min("rgba_to_i420", to_i420);
  print_stats_min("i420_to_rgba", to_rgba);
  print_stats_min("anchor_memcpy_frame", copy_anchor);
  print("rgba_to_i420_over_memcpy", to_i420.percentile(50) / copy_anchor.percentile(50));
  print("i420_to_rgba_over_memcpy", to_rgba.percentile(50) / copy_anchor.percentile(50));
  print("h264_bytes_median", h264_bytes.percentile(50));
  print("h264_bytes_p95", h264_bytes.percentile(95));
  print("h264_bytes_mean", h264_bytes.mean());
  print("h264_mbit_per_s", h264_bytes.mean() * double(h264_bytes.count()) * 8.0 / (double(frames) / kFps) / 1e6);
  print_count("h264_keyframes", keyframes);
  print_count("h264_passes_without_packet", no_packet);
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
