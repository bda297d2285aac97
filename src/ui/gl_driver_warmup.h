// Loads the OpenGL driver ahead of the window. Creating the window's GL context first loads and
// initialises the driver behind GLX (for Mesa's software renderer, LLVM along with it), the longest step
// of opening the window; a helper thread does that over an X connection of its own while the window
// system starts and the window is made, and the window's context then finds the driver loaded.
//
// Best effort: when anything is missing (no display, no GLX) the window loads the driver itself as
// before. Main thread: made before the window, dropped once the window's context exists (dropping it
// earlier would let the driver unload again).
#pragma once

#include <memory>

namespace brv::ui {

class GlDriverWarmUp {
 public:
  GlDriverWarmUp();
  ~GlDriverWarmUp();
  GlDriverWarmUp(const GlDriverWarmUp&) = delete;
  GlDriverWarmUp& operator=(const GlDriverWarmUp&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brv::ui
