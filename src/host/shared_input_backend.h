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
  // Set by shut_down: no operation may reach the backend any more. Guarded by mu.
  bool shut = false;

  void release_all() {
    std::lock_guard lock(mu);
    backend->release_all();
  }

  // For a process about to end with tasks still running: waits for the operation in progress (a slice
  // of typing ends with its spare keycodes mapped back), lets go of everything held, and refuses every
  // later operation, so nothing changes the host's input or keymap after this returns. Blocks.
  void shut_down() {
    std::lock_guard lock(mu);
    backend->release_all();
    shut = true;
  }
};
using InputBackendHandle = std::shared_ptr<SharedInputBackend>;

}  // namespace brv
