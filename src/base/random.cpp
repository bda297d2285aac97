/*
 * Fills memory from getrandom, which may deliver fewer bytes than asked or be interrupted by a
 * signal. The loop resumes after the bytes already written until the span is full.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace brv {

void secure_random_fill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("fatal: the kernel's random source failed\n", stderr);
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

Bytes secure_random_bytes(size_t n) {
  Bytes out(n);
  secure_random_fill(out);
  return out;
}

}  // namespace brv
