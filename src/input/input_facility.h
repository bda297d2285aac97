// InputFacility: the thin platform layer under OsInputBackend: absolute pointer moves, button presses,
// key presses by OsKey, text entry and wheel steps. One implementation per platform (x11/, win/), made
// by Create(). Every call blocks until the input has been handed to the system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "input/input_backend.h"

namespace brv {

enum class WheelAxis : uint8_t { kVertical, kHorizontal };

class InputFacility {
 public:
  virtual ~InputFacility() = default;

  // The platform's facility with its default settings.
  static Result<std::unique_ptr<InputFacility>> Create();

  // Absolute desktop pixel coordinates.
  virtual Status move_abs(int32_t x, int32_t y) = 0;
  virtual Status button(MouseBtn button, bool down) = 0;
  // Press and release once.
  virtual Status click(MouseBtn button) = 0;
  virtual Status key(const OsKey& key, bool down) = 0;
  // Enters UTF-8 text as typed characters.
  virtual Status text(const std::string& utf8) = 0;
  // Positive steps scroll down (vertical) or right (horizontal).
  virtual Status wheel(WheelAxis axis, int32_t steps) = 0;
};

}  // namespace brv
