// The helper's input over the remote picture, turned into control messages for the host. Pure: the
// canvas decides where the input goes, these functions decide what is sent. Main thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "protocol/control_message.h"
#include "runtime/clock.h"
#include "ui/input_events.h"

namespace brv::ui {

// The host's key for a window key code (the named keys and F1 to F12), or nothing for a key that is
// not forwarded (letters, modifiers, Insert, F13 and up: characters travel as text).
std::optional<KeyToken> forwarded_key(int key);

// Buttons and keys whose press went to the host and whose release has not yet: their release is sent
// wherever the pointer is, and everything left is released when the window loses focus, so that no
// button or key stays down on the remote machine.
struct HeldInput {
  std::array<bool, 3> buttons{};  // left, right, middle
  std::vector<int> keys;          // window key codes
  bool empty() const;
  bool operator==(const HeldInput&) const = default;
};

// Where this frame's input goes.
struct ForwardTarget {
  // The forwarding gate is open (Full control, no AI action waiting) and the pointer is over the
  // picture: presses, wheel, text and keys go to the host.
  bool over_picture = false;
  // No text field of the window has keyboard focus; otherwise typing stays in the window.
  bool keyboard = true;
  // The pointer normalised to the picture (not clamped); nothing when the window does not know it.
  std::optional<std::pair<double, double>> pointer;
};

// This frame's events, in order, as control messages with `actor`; updates `held`. Text goes as
// `type_text` except the space character, which already goes as the Space key. One wheel notch is one
// step, in the direction the helper's wheel turns (the window reports wheel-up and left as positive,
// the host scrolls down and right for positive steps).
std::vector<ControlMessage> forward_ui_input_events(std::span<const InputEvent> events, const ForwardTarget& target,
                                                    const Actor& actor, HeldInput& held);

// Pointer moves are spaced: one may go when 16 ms or more have passed since the last one.
inline constexpr std::chrono::milliseconds kPointerMoveSpacing{16};
bool pointer_move_due(Clock::time_point last, Clock::time_point now);

}  // namespace brv::ui
