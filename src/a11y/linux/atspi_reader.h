// The Linux accessibility reader: the focused element of the active window, read over the AT-SPI
// accessibility bus into the same one-node UiTree form as the Windows reader. Where the bus cannot be
// reached (no session bus configured, no registry, a call failing or timing out) the tree has no nodes.
//
// libatspi keeps process-wide state and is not thread-safe: a reader serialises its calls, and the
// process should make one reader and share its provider.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "a11y/ui_tree_provider.h"
#include "protocol/records.h"

namespace brv {

struct AtspiReaderOptions {
  std::chrono::milliseconds call_timeout{1000};  // bound on each call over the bus
  std::chrono::milliseconds read_budget{3000};   // no new call starts after this much time in a read
  std::function<uint64_t()> now_us;              // wall clock for captured_us (default: now_us)
};

class AtspiReader {
 public:
  explicit AtspiReader(AtspiReaderOptions options);
  AtspiReader(const AtspiReader&) = delete;
  AtspiReader& operator=(const AtspiReader&) = delete;

  // Blocks the calling thread for the bus calls; run it on the blocking pool.
  UiTree read(uint32_t width, uint32_t height);

 private:
  AtspiReaderOptions options_;
  std::mutex mu_;
  bool initialised_ = false;  // guarded by mu_
};

UiTreeProvider make_atspi_reader_provider(AtspiReaderOptions options);

}  // namespace brv
