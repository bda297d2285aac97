// A shared library bound on first use through generated call stubs (cmake/BrvLazyLibrary.cmake):
// the program calls the library's functions by their own names, each name is a stub that jumps
// through a slot, and every slot points at a resolver until the library is loaded. Runs that never
// need the library never map or relocate it. Call load() before the first use wherever a missing
// library must become an error; a stub reached first loads the library itself.
#pragma once

#include <cstddef>
#include <mutex>

#include "base/result.h"

namespace brv {

// What the generated stubs of one library hand over. The slots are read by the stubs without a lock;
// they are written once, each with a single aligned store.
struct LazyLibraryTable {
  const char* file;          // soname, e.g. "libGL.so.1"
  const char* const* names;  // the stubbed function names
  void** slots;              // one per name: what each stub jumps to
  std::size_t count;
};

class LazyLibrary {
 public:
  explicit LazyLibrary(const LazyLibraryTable& table) : table_(table) {}

  // Opens the library once and points every slot at its function. Error: "cannot load FILE: reason"
  // or "FILE has no NAME"; the slots then stay as they were and a later call gives the same error.
  Status load();

  // The stubs' resolver: load(), and on failure the error on standard error and exit status 1.
  void load_or_exit();

 private:
  const LazyLibraryTable& table_;
  std::once_flag once_;
  Status status_;
};

}  // namespace brv
