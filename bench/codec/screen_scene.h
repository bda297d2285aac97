// Synthetic desktop frames for the benchmarks: a wallpaper, a document window with text rows, a line
// being typed, a photo viewer, a clock, a moving pointer, a scroll every two seconds and a layout change.
#pragma once

#include <cstdint>

#include "codec/video_frame.h"

namespace brv::bench {

struct SceneConfig {
  uint32_t width = 1920;
  uint32_t height = 1080;
  uint32_t fps = 24;
  uint32_t scene_change_frame = 120;  // the layout changes completely here
};

// Frame number `index` of the scene (0-based), deterministic.
VideoFrame render_scene_frame(const SceneConfig& config, uint32_t index);

}  // namespace brv::bench
