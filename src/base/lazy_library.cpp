#include "base/lazy_library.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/shared_library.h"

namespace brv {
namespace {

Status bind_slots(const LazyLibraryTable& table) {
  BRV_TRY(SharedLibrary library, SharedLibrary::open(table.file));
  std::vector<void*> found(table.count);
  for (std::size_t i = 0; i < table.count; ++i) library.resolve(table.names[i], found[i]);
  BRV_CHECK(library.finish());
  // Stubs on other threads may read a slot at any time: each is replaced by one aligned store.
  for (std::size_t i = 0; i < table.count; ++i) __atomic_store_n(&table.slots[i], found[i], __ATOMIC_RELEASE);
  return {};
}

}  // namespace

Status LazyLibrary::load() {
  std::call_once(once_, [this] { status_ = bind_slots(table_); });
  return status_;
}

void LazyLibrary::load_or_exit() {
  const Status status = load();
  if (status.ok()) return;
  const std::string text = status.error().exit_block() + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace brv
