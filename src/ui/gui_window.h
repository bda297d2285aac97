// The desktop window: GLFW with an OpenGL 3.3 core context, the toolkit, the fonts and the frame loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/result.h"
#include "runtime/runtime.h"
#include "ui/app.h"

namespace brv::ui {

// One presented frame, as the observers below see it.
struct PresentedFrame {
  uint64_t index = 0;                 // 0 for the first
  std::chrono::nanoseconds time{};    // building, rendering and presenting it
  int width = 0;                      // framebuffer size
  int height = 0;
  // The frame's pixels, RGBA rows top to bottom, when `capture` asked for them; else empty.
  std::vector<uint8_t> rgba;
};

// Makes an app the way the window makes its own, over other sessions and launch options.
using AppMaker = std::function<std::unique_ptr<App>(SessionFacade& sessions, LaunchOptions launch)>;

// Observers for programs that measure or drive the window (benchmarks, the gallery); the product
// passes none.
struct WindowHooks {
  // After the app has been created, before the first frame (to put it into a state to look at).
  std::function<void(App& app)> on_start;
  // Whether to read back the pixels of the frame with this index.
  std::function<bool(uint64_t frame_index)> capture;
  // After each frame has been presented.
  std::function<void(const PresentedFrame& frame)> on_frame;
  // After `on_frame`, with the app and a maker: a program that shows several states in one window (the
  // gallery) replaces the app here. The sessions of a replaced app must outlive it.
  std::function<void(const PresentedFrame& frame, std::unique_ptr<App>& app, const AppMaker& make)> replace_app;
  // Draw continuously, without waiting for input (for frame-time measurements).
  bool continuous = false;
  // Stop after this many frames (0: run until the window is closed).
  uint64_t max_frames = 0;
  // Asked after each frame: false closes the window (for programs that end on their own).
  std::function<bool()> keep_running;
  // The sessions to use instead of the real ones.
  SessionFacade* sessions = nullptr;
  // Filled with the widgets of each frame (programs that check what was drawn).
  WidgetRecorder* recorder = nullptr;
};

// Tests that drive the real window from another process name a file in this environment variable; the
// window then replaces it after every frame with that frame's widget record (WidgetRecorder::serialize).
inline constexpr const char* kWidgetRecordFileEnv = "BRIVANTALE_TEST_WIDGET_RECORD";

// Opens the window and runs until it is closed. Errors: "GUI error: {toolkit's text}". Main thread.
Status run_window(std::shared_ptr<Runtime> runtime, LaunchOptions launch, const WindowHooks& hooks = {});

}  // namespace brv::ui
