// Whether the toolkit's layout has come to rest. The toolkit sizes scroll areas and auto-fitting
// windows from what the previous frame measured, and shows a new auto-fitting window only on its
// second frame, so a change of layout (a banner, a card coming or going, a resize) reaches its final
// place a frame or two after the frame that made it. The frame loop asks after each frame and draws
// the next one at once while the layout still moves, instead of waiting for input that may never come.
// Main thread, on the current toolkit context.
#pragma once

#include <vector>

#include <imgui.h>

namespace brv::ui {

class LayoutSettle {
 public:
  // A layout that still moves after this many frames in a row (one that swings between two states) is
  // left as it is until the next input, so it cannot keep the window drawing.
  static constexpr int kMaxFramesInARow = 8;

  // Call after ImGui::Render(). Whether this frame's windows (their places, sizes, measured contents,
  // scrolling, scroll bars and hidden frames) differ from the last frame's, for at most
  // kMaxFramesInARow frames in a row: then another frame should follow without waiting.
  bool moved();

  // What of one window decides where its contents land on the next frame.
  struct WindowLayout {
    ImGuiID id = 0;
    ImVec2 pos, size, content, measured, scroll, scroll_target;
    bool scrollbar_x = false, scrollbar_y = false, hidden = false;
    int hidden_frames = 0, auto_fit_frames = 0;
  };

 private:
  std::vector<WindowLayout> last_;
  int in_a_row_ = 0;
};

}  // namespace brv::ui
