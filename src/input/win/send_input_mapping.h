// The arithmetic and tables behind the SendInput facility, free of <windows.h> so that it is plain,
// checkable code: absolute pointer coordinates over the virtual desktop, wheel deltas, virtual keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/input_backend.h"
#include "input/input_facility.h"

namespace brv {

// SendInput's absolute coordinate (0..65535 across the virtual desktop's axis) that lands exactly on
// the given desktop pixel: Windows maps a coordinate n to origin + n * size / 65536, rounded down.
// Pixels outside the desktop are clamped to its edge.
int32_t absolute_mouse_coordinate(int32_t pixel, int32_t desktop_origin, int32_t desktop_size);

// One wheel notch is 120 units. Positive vertical steps scroll down, which Windows spells as a
// negative delta; positive horizontal steps scroll right (a positive delta). Saturates at 32 bits.
int32_t wheel_delta(WheelAxis axis, int32_t steps);

struct VirtualKey {
  uint16_t vk = 0;
  bool extended = false;  // KEYEVENTF_EXTENDEDKEY: the keys of the navigation block and the Windows key
  bool operator==(const VirtualKey&) const = default;
};

// The virtual key of a named key; none for character keys (their key depends on the layout).
std::optional<VirtualKey> named_virtual_key(const OsKey& key);

// One step of typing text: a virtual key (Return, Tab) or a UTF-16 unit entered as a character.
struct TypingStep {
  bool is_virtual_key = false;
  uint16_t code = 0;  // the virtual key, or the UTF-16 unit
  bool operator==(const TypingStep&) const = default;
};

// Plans typing of UTF-8 text: "\n", "\r" and "\r\n" press Return, "\t" presses Tab, other control
// characters are skipped, everything else is entered as UTF-16 units (invalid UTF-8 as U+FFFD).
std::vector<TypingStep> plan_typing(const std::string& utf8);

}  // namespace brv
