// The whole window driven headless: an App over fake sessions in a real toolkit context, with helpers
// to click widgets by the text they show and to press keys. Shared by the window's test files.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "ui/app.h"
#include "ui/testing/fake_sessions.h"
#include "ui/testing/headless_ui.h"

namespace brv::ui::testing {

class AppHarness {
 public:
  explicit AppHarness(LaunchOptions launch = {}, const char* user = "alice", ImVec2 display = ImVec2(960, 620))
      : ui(display) {
    app = create_app(sessions, HeadlessUi::fonts(), ImGui::GetStyle(), std::move(launch), user, nullptr);
    // Like the window: the first frame and two more, since auto-sized areas settle on their second.
    for (int i = 0; i < 3; ++i) frame();
  }

  void frame(std::vector<InputEvent> events = {}) {
    ui.frame(events, [&](std::span<const InputEvent> ev) { update_app(*app, ev, &ui.recorder); });
  }
  const WidgetRecord* find(std::string_view text) const { return ui.recorder.find_text(text); }
  // Moves the pointer onto the widget showing `text`, presses and releases the left button.
  void click(std::string_view text) {
    const WidgetRecord* w = find(text);
    ASSERT_NE(w, nullptr) << "no widget \"" << text << "\" among:\n" << ui.recorder.dump();
    ui.set_mouse(w->rect.cx(), w->rect.cy());
    frame();
    frame({ButtonEvent{0, true}});
    frame({ButtonEvent{0, false}});
  }
  void press(int key) { frame({KeyEvent{key, KeyAction::kPress}, KeyEvent{key, KeyAction::kRelease}}); }
  ShortCodeSlot::Value slot() const { return app->short_code->get().value; }

  HeadlessUi ui;
  FakeSessions sessions;
  std::unique_ptr<App> app;
};

inline LaunchOptions hosting_launch(RelayChoice relay = RelayChoice::Default()) {
  LaunchOptions l;
  l.start_hosting = true;
  l.synthetic = true;
  l.relay = std::move(relay);
  return l;
}

}  // namespace brv::ui::testing
