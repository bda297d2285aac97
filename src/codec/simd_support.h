// Which wide vector kernels the colour conversions can run, and which they pick, on this processor.
#pragma once

namespace brv {

// The AVX-512 kernels need AVX-512 F and BW.
inline bool avx512_kernels_supported() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

// They are picked only where the processor also has VBMI2, which marks the generations (AMD's, and
// Intel's from Ice Lake on) that run 512-bit work without lowering their clock; on older Intel server
// parts a frame's worth of it would slow the whole core.
inline bool avx512_kernels_worthwhile() {
#if defined(__x86_64__) || defined(__i386__)
  return avx512_kernels_supported() && __builtin_cpu_supports("avx512vbmi2");
#else
  return false;
#endif
}

}  // namespace brv
