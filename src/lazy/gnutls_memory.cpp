#include "lazy/gnutls_memory.h"

#include <gnutls/gnutls.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/shared_library.h"
#include "lazy/brv_lazy_gnutls.h"

namespace brv {

#if BRV_LAZY_GNUTLS_STUBBED
namespace {

gnutls_free_function deallocator() {
  static std::once_flag once;
  static gnutls_free_function* variable = nullptr;
  std::call_once(once, [] {
    // Whoever holds GnuTLS memory has loaded the library; this only finds the variable.
    auto library = SharedLibrary::open(BRV_LAZY_SONAME);
    if (library.ok()) library->resolve("gnutls_free", variable);
  });
  return variable != nullptr ? *variable : nullptr;
}

}  // namespace

void gnutls_release(void* memory) {
  if (memory == nullptr) return;
  if (gnutls_free_function release = deallocator()) return release(memory);
  // Unreachable while GnuTLS's memory exists; leaking is safer than guessing its allocator.
  std::fputs("gnutls_free not found in " BRV_LAZY_SONAME "\n", stderr);
}
#else
void gnutls_release(void* memory) { gnutls_free(memory); }
#endif

}  // namespace brv
