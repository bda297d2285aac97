// The desktop window: GLFW with an OpenGL 3.3 core context, the toolkit, the fonts and the frame loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/result.h"
#include "runtime/runtime.h"
#include "ui/app.h"

namespace brv::ui {

// Observers for programs that measure or drive the window (benchmarks, the gallery); the product
// passes none.
struct WindowHooks {
  // After each frame has been presented: its index (0 first) and how long building and presenting it took.
  std::function<void(uint64_t frame_index, std::chrono::nanoseconds frame_time)> on_frame;
  // Draw continuously, without waiting for input (for frame-time measurements).
  bool continuous = false;
  // Stop after this many frames (0: run until the window is closed).
  uint64_t max_frames = 0;
  // The sessions to use instead of the real ones.
  SessionFacade* sessions = nullptr;
};

// Opens the window and runs until it is closed. Errors: "GUI error: {toolkit's text}". Main thread.
Status run_window(std::shared_ptr<Runtime> runtime, LaunchOptions launch, const WindowHooks& hooks = {});

}  // namespace brv::ui
