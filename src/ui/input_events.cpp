/*
 * Hands over the events gathered since the last frame and adjusts the toolkit's key state to them,
 * so that even a key already released again shows as down for one frame.
 */
#include "ui/input_events.h"

#include <algorithm>

#include <imgui.h>

namespace brv::ui {

std::vector<InputEvent> InputQueue::take() {
  std::vector<InputEvent> out;
  out.swap(pending_);
  return out;
}

bool key_pressed(std::span<const InputEvent> events, int key) {
  return std::any_of(events.begin(), events.end(), [key](const InputEvent& e) {
    const auto* k = std::get_if<KeyEvent>(&e);
    return k != nullptr && k->key == key && k->action != KeyAction::kRelease;
  });
}

void KeyLatch::apply(ImGuiIO& io, std::span<const InputEvent> events) {
  constexpr int kKeys = static_cast<int>(sizeof(io.KeysDown) / sizeof(io.KeysDown[0]));
  // Last frame's latched keys are let go first. Done after the loop, this would also clear the
  // ones latched for this frame.
  for (int key : latched_) io.KeysDown[key] = false;
  latched_.clear();
  for (const InputEvent& e : events) {
    const auto* k = std::get_if<KeyEvent>(&e);
    if (k == nullptr || k->key < 0 || k->key >= kKeys || k->action == KeyAction::kRelease) continue;
    // A negative duration makes the next frame count the key as just pressed.
    io.KeysDownDuration[k->key] = -1.0f;
    // A key that the toolkit already sees as down is not latched, so the next call leaves it down.
    if (!io.KeysDown[k->key]) {
      io.KeysDown[k->key] = true;
      latched_.push_back(k->key);
    }
  }
}

}  // namespace brv::ui
