// SyntheticInputBackend: changes nothing on the machine; records every operation as events in a shared
// list (which only grows). Used with the synthetic display, and in place of the OS backend when that
// cannot be created.
#pragma once

#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "input/input_backend.h"

namespace brv {

namespace synthetic_event {
// Coordinates are pixels, already converted from the normalized position. The defaulted
// comparisons here and below let whole events, and the variant holding them, be compared with ==.
struct Move { int32_t x, y; bool operator==(const Move&) const = default; };
struct MouseButton { MouseBtn button; bool down; bool operator==(const MouseButton&) const = default; };
// A double click is one event with double_click set, not two Click events.
struct Click { MouseBtn button; int32_t x, y; bool double_click; bool operator==(const Click&) const = default; };
struct Drag { int32_t x1, y1, x2, y2; bool operator==(const Drag&) const = default; };
// Holds the token itself, before any conversion to an OsKey, so F12 and F13 stay distinct here.
struct Key { KeyToken key; bool down; bool operator==(const Key&) const = default; };
struct KeyCombo { std::vector<KeyToken> keys; bool operator==(const KeyCombo&) const = default; };
struct TypeText { std::string text; bool operator==(const TypeText&) const = default; };
// The amounts as passed in, neither rounded to steps nor capped.
struct Scroll { float dx, dy; bool operator==(const Scroll&) const = default; };
struct ReleaseAll { bool operator==(const ReleaseAll&) const = default; };
}  // namespace synthetic_event

using SyntheticInputEvent =
    std::variant<synthetic_event::Move, synthetic_event::MouseButton, synthetic_event::Click,
                 synthetic_event::Drag, synthetic_event::Key, synthetic_event::KeyCombo,
                 synthetic_event::TypeText, synthetic_event::Scroll, synthetic_event::ReleaseAll>;

// The event list, shared between the backend and whoever inspects it.
class SyntheticEventLog {
 public:
  // Takes the event by value and moves it into the list, in the order in which callers obtain the
  // lock.
  void append(SyntheticInputEvent e);
  std::vector<SyntheticInputEvent> snapshot() const;

 private:
  // Mutable so that the const snapshot() can lock it; guards events_.
  mutable std::mutex mu_;
  std::vector<SyntheticInputEvent> events_;
};

// Holds no pressed-key state: release_all logs a single ReleaseAll, whatever was pressed before.
class SyntheticInputBackend : public InputBackend {
 public:
  // Each backend built this way starts with an empty log of its own.
  SyntheticInputBackend() : log_(std::make_shared<SyntheticEventLog>()) {}

  // Hands out shared ownership, so the log stays readable after the backend is destroyed.
  std::shared_ptr<SyntheticEventLog> events() const { return log_; }

  Status move_to(double x, double y, const ScreenRect& rect) override;
  Status mouse_button(MouseBtn button, bool down, std::optional<NormPos> position,
                      const ScreenRect& rect) override;
  Status click(MouseBtn button, double x, double y, bool double_click, const ScreenRect& rect) override;
  Status drag(double x1, double y1, double x2, double y2, MouseBtn button, const ScreenRect& rect) override;
  Status key(const KeyToken& key, bool down) override;
  Status key_combo(const std::vector<KeyToken>& keys) override;
  Status type_text(const std::string& text) override;
  Status scroll(float dx, float dy, std::optional<NormPos> position, const ScreenRect& rect) override;
  void release_all() override;

 private:
  std::shared_ptr<SyntheticEventLog> log_;
};

}  // namespace brv
