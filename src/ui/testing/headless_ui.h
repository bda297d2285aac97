// A real toolkit context without a window or GL, for tests: frames are driven with synthetic input the
// way the window's backend would deliver it, the clipboard is captured, and the widgets drawn are
// recorded so tests can find and click them by text.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "ui/app.h"
#include "ui/fonts.h"
#include "ui/input_events.h"
#include "ui/widget_record.h"

namespace brv::ui::testing {

class HeadlessUi {
 public:
  explicit HeadlessUi(ImVec2 display = ImVec2(960, 620));
  ~HeadlessUi();
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // Fonts baked once per test process and shared by every context.
  static const FontBook& fonts();

  ImGuiIO& io() { return ImGui::GetIO(); }
  // One frame: the events reach the key state, characters, buttons and wheel as the window's backend
  // would hand them over, then the press latch, then `body` between NewFrame and Render.
  void frame(std::span<const InputEvent> events, const std::function<void(std::span<const InputEvent>)>& body);
  void set_mouse(float x, float y) { mouse_ = ImVec2(x, y); }

  std::string clipboard;      // what the last copy put there
  WidgetRecorder recorder;    // the widgets of the last frame

 private:
  ImGuiContext* context_ = nullptr;
  KeyLatch latch_;
  ImVec2 mouse_{-1, -1};
  std::vector<int> mouse_pressed_;  // buttons pressed during the last batch (backend latch)
};

}  // namespace brv::ui::testing
