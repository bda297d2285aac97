// BLAKE3 throughput on a 1 MiB buffer and the fingerprint of a 1920x1080 frame, each the median of
// many runs on the calling thread. Prints name=value lines so runs can be compared:
//   blake3_mb_per_s            the hasher with the backend this CPU selects
//   blake3_<backend>_mb_per_s  each backend this CPU can run, forced
//   fingerprint_1080p_ms       frame_fingerprint on one 1920x1080 RGBA frame (the same frame every run,
//                              so it is largely cache-resident)
//
//   blake3_bench [--runs N]
//
// Figures mean something only from a Release build without sanitizers.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/blake3.h"
#include "codec/frame_fingerprint.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> ms;
  ms.reserve(static_cast<size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::nth_element(ms.begin(), ms.begin() + runs / 2, ms.end());
  return ms[static_cast<size_t>(runs / 2)];
}

// Deterministic bytes that no compressor or branch predictor finds regular.
void fill(std::vector<uint8_t>& out, uint64_t seed) {
  for (auto& b : out) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<uint8_t>(seed >> 56);
  }
}

uint64_t sink = 0;

double blake3_mb_per_s(const std::vector<uint8_t>& data, int runs) {
  const double ms = median_ms(runs, [&] { sink += brv::Blake3::hash(data)[0]; });
  return double(data.size()) / 1e6 / (ms / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 400;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }

  std::vector<uint8_t> data(1 << 20);
  fill(data, 1);
  std::printf("blake3_mb_per_s=%.0f\n", blake3_mb_per_s(data, runs));
  for (brv::Blake3Backend backend : brv::blake3_backends()) {
    const brv::ForceBlake3Backend force(backend);
    const std::string_view name = brv::blake3_backend_name(backend);
    std::printf("blake3_%.*s_mb_per_s=%.0f\n", static_cast<int>(name.size()), name.data(),
                blake3_mb_per_s(data, runs));
  }

  brv::VideoFrame frame;
  frame.width = 1920;
  frame.height = 1080;
  frame.rgba.resize(size_t{frame.width} * frame.height * 4);
  fill(frame.rgba, 2);
  const double fp_ms = median_ms(runs, [&] { sink += brv::frame_fingerprint(frame); });
  std::printf("fingerprint_1080p_ms=%.3f\n", fp_ms);

  return sink == 42 ? 1 : 0;  // keeps the work observable
}
