// The window's own ordered input events. The toolkit keeps only the current key state, so a press and
// release within one poll would be lost and it invents key repeats of its own; the window records every
// event in order instead, and the shortcuts and the remote canvas read that record. Main thread.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

struct ImGuiIO;

namespace brv::ui {

// Key codes are the windowing library's (GLFW) codes, which are also the toolkit's key indices.
inline constexpr int kKeySpace = 32;
inline constexpr int kKeyEscape = 256;
inline constexpr int kKeyEnter = 257;
inline constexpr int kKeyTab = 258;

enum class KeyAction : uint8_t { kPress, kRepeat, kRelease };

struct KeyEvent {
  int key;
  KeyAction action;
  bool operator==(const KeyEvent&) const = default;
};
struct CharEvent {
  char32_t code_point;  // full Unicode, unlike the toolkit's 16-bit characters
  bool operator==(const CharEvent&) const = default;
};
struct ButtonEvent {
  int button;  // 0 left, 1 right, 2 middle
  bool down;
  bool operator==(const ButtonEvent&) const = default;
};
struct WheelEvent {
  double dx;
  double dy;
  bool operator==(const WheelEvent&) const = default;
};
struct FocusLostEvent {
  bool operator==(const FocusLostEvent&) const = default;
};
using InputEvent = std::variant<KeyEvent, CharEvent, ButtonEvent, WheelEvent, FocusLostEvent>;

// Events gathered between two frames.
class InputQueue {
 public:
  void push(InputEvent e) { pending_.push_back(e); }
  bool empty() const { return pending_.empty(); }
  // The events since the last call, in arrival order; they are this frame's events.
  std::vector<InputEvent> take();

 private:
  std::vector<InputEvent> pending_;
};

// A key counts as pressed in a frame when the frame's events hold at least one press or repeat of it;
// releases do not count and several presses count as one.
bool key_pressed(std::span<const InputEvent> events, int key);

// Hands this frame's key events to the toolkit's key state, before its new frame: a key pressed and
// released within one poll is kept down for this frame (and let go at the next), and each press or
// repeat counts as a fresh press. Together with switching off the toolkit's own repeat timer, the
// toolkit then repeats keys exactly when the operating system does.
class KeyLatch {
 public:
  void apply(ImGuiIO& io, std::span<const InputEvent> events);

 private:
  std::vector<int> latched_;
};

}  // namespace brv::ui
