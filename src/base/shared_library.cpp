/*
 * Wraps dlopen and dlsym: open() yields the handle, lookups go through find(), and finish() turns
 * the first missing name into an error.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace brv {

Result<SharedLibrary> SharedLibrary::open(const char* file) {
  // RTLD_NOW makes undefined functions fail here instead of at their first call.
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Error(std::string("cannot load ") + file + ": " + (why != nullptr ? why : "unknown reason"),
                 ErrorKind::kUnsupported);
  }
  return SharedLibrary(handle, file);
}

void* SharedLibrary::find(const char* name) const { return ::dlsym(handle_, name); }

Status SharedLibrary::finish() {
  if (missing_.empty()) return {};
  ::dlclose(handle_);
  return Error(file_ + " has no " + missing_, ErrorKind::kUnsupported);
}

}  // namespace brv
