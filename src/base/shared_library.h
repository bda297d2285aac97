// A shared library opened at run time and kept for the rest of the process, with its functions looked
// up by name: for libraries that only some runs need, so that the others do not map and relocate them
// at start. The call stubs of late-bound libraries (base/lazy_library.h, src/lazy) bind through it.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"

namespace brv {

class SharedLibrary {
 public:
  // Opens `file` (a soname) with every symbol bound now. Error: "cannot load FILE: reason".
  static Result<SharedLibrary> open(const char* file);

  // Sets `out` to the function `name` of the library or of the libraries it depends on, typed as
  // `out`; a name not found is remembered for finish().
  template <typename Fn>
  void resolve(const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(find(name));
    if (out == nullptr && missing_.empty()) missing_ = name;
  }

  // After the resolve calls: ok, or "FILE has no NAME" for the first name that was not found, in which
  // case the library is closed again.
  Status finish();

 private:
  SharedLibrary(void* handle, std::string file) : handle_(handle), file_(std::move(file)) {}
  void* find(const char* name) const;

  void* handle_;
  std::string file_;
  std::string missing_;
};

}  // namespace brv
