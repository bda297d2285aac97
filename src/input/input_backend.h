// InputBackend: how the host turns the viewer's and the AI agent's pointer and keyboard actions into
// input. Two implementations: OsInputBackend (the operating system's synthetic input, see
// os_input_backend.h) and SyntheticInputBackend (records every call, injects nothing).
//
// Threading: a backend is shared by the host's tasks behind one mutex held by the caller; operations
// block (a double click waits 45 ms between clicks, a drag 8 x 10 ms). Run them on the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "protocol/records.h"
#include "protocol/screen_rect.h"

namespace brv {

// A position in normalised coordinates: 0..1 across the shared display, origin top left.
struct NormPos {
  double x = 0;
  double y = 0;
};

struct PixelPos {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PixelPos&) const = default;
};

class InputBackend {
 public:
  virtual ~InputBackend() = default;

  virtual Status move_to(double x, double y, const ScreenRect& rect) = 0;
  virtual Status mouse_button(MouseBtn button, bool down, std::optional<NormPos> position,
                              const ScreenRect& rect) = 0;
  virtual Status click(MouseBtn button, double x, double y, bool double_click, const ScreenRect& rect) = 0;
  virtual Status drag(double x1, double y1, double x2, double y2, MouseBtn button, const ScreenRect& rect) = 0;
  virtual Status key(const KeyToken& key, bool down) = 0;
  virtual Status key_combo(const std::vector<KeyToken>& keys) = 0;
  virtual Status type_text(const std::string& text) = 0;
  // dx, dy in wheel steps; positive dy scrolls down, positive dx scrolls right.
  virtual Status scroll(float dx, float dy, std::optional<NormPos> position, const ScreenRect& rect) = 0;
  // Lets go of every key and button the backend holds; never fails.
  virtual void release_all() = 0;
};

// Maps normalised coordinates to desktop pixels, the inverse of `pixel_to_normalized`
// (protocol/pixel_coordinates.h): the pixel a coordinate falls in; 0 is the first pixel, 1 the last.
PixelPos normalized_to_pixel(double x, double y, const ScreenRect& rect);

// The platform-neutral key that the synthetic-input facility presses for a key token.
struct OsKey {
  enum class Kind : uint8_t {
    kChar = 0, kReturn, kTab, kEscape, kBackspace, kDelete, kSpace, kUp, kDown, kLeft, kRight,
    kHome, kEnd, kPageUp, kPageDown, kControl, kAlt, kShift, kMeta, kCapsLock, kFunction,
  };
  Kind kind = Kind::kReturn;
  char32_t ch = 0;      // kChar: the character the key produces
  uint8_t number = 0;   // kFunction: 1..12
  bool operator==(const OsKey&) const = default;
};
struct OsKeyHash {
  size_t operator()(const OsKey& k) const {
    return (static_cast<size_t>(k.kind) << 40) ^ (static_cast<size_t>(k.ch) << 8) ^ k.number;
  }
};

// f 1..11 give F1..F11; every other function number gives F12.
OsKey key_token_to_os_key(const KeyToken& token);

}  // namespace brv
