// The host's one input backend, shared by the action dispatcher (injection) and the session (releasing
// held keys and buttons when control ends).
#pragma once

#include <memory>
#include <mutex>

#include "input/input_backend.h"

namespace brv {

// The input backend behind the mutex that every user locks.
struct SharedInputBackend {
  explicit SharedInputBackend(std::unique_ptr<InputBackend> b) : backend(std::move(b)) {}
  std::mutex mu;
  std::unique_ptr<InputBackend> backend;

  void release_all() {
    std::lock_guard lock(mu);
    backend->release_all();
  }
};
using InputBackendHandle = std::shared_ptr<SharedInputBackend>;

}  // namespace brv
