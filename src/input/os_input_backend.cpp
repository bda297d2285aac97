/*
 * Turns the backend's calls into facility calls. Positions go through normalized_to_pixel first,
 * and key tokens through key_token_to_os_key. Presses that outlast one facility call are noted in
 * held_keys_ or held_buttons_ before the event is sent, so release_all can also undo a press that
 * reported failure. The first failing step normally ends an operation, except where stopping would
 * leave something pressed.
 */
#include "input/os_input_backend.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace brv {

namespace {

// Rounds half away from zero, saturated to the scroll cap.
int32_t wheel_steps(float v) {
  const double n = std::round(static_cast<double>(v));
  // NaN has to go before the cast, because clamp passes it through and converting it to an integer
  // is undefined. Infinities are cut to the cap; 2.5 gives 3 and -2.5 gives -3.
  if (std::isnan(n)) return 0;
  return static_cast<int32_t>(std::clamp(n, double{-kMaxScrollSteps}, double{kMaxScrollSteps}));
}

}  // namespace

Result<std::unique_ptr<OsInputBackend>> OsInputBackend::Create() {
  auto facility = InputFacility::Create();
  if (!facility.ok()) {
    return std::move(facility).error().context(
        "failed to initialize OS input controller (on macOS grant Accessibility permission in System "
        "Settings)");
  }
  return std::make_unique<OsInputBackend>(std::move(facility).value());
}

OsInputBackend::OsInputBackend(std::unique_ptr<InputFacility> facility, SleepFn sleep)
    : facility_(std::move(facility)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

Status OsInputBackend::move_to(double x, double y, const ScreenRect& rect) {
  const PixelPos p = normalized_to_pixel(x, y, rect);
  return facility_->move_abs(p.x, p.y);
}

Status OsInputBackend::mouse_button(MouseBtn button, bool down, std::optional<NormPos> position,
                                    const ScreenRect& rect) {
  // The pointer moves before the button changes, so the event lands at the position; a failed move
  // returns with nothing recorded or pressed.
  if (position) BRV_CHECK(move_to(position->x, position->y, rect));
  if (down) {
    held_buttons_.insert(button);
  } else {
    held_buttons_.erase(button);
  }
  return facility_->button(button, down);
}

Status OsInputBackend::click(MouseBtn button, double x, double y, bool double_click, const ScreenRect& rect) {
  BRV_CHECK(move_to(x, y, rect));
  BRV_CHECK(facility_->click(button));
  if (!double_click) return {};
  // The pause separates the two clicks in time; it goes through sleep_, so a test need not wait.
  sleep_(std::chrono::milliseconds(45));
  return facility_->click(button);
}

Status OsInputBackend::drag(double x1, double y1, double x2, double y2, MouseBtn button, const ScreenRect& rect) {
  BRV_CHECK(move_to(x1, y1, rect));
  held_buttons_.insert(button);
  BRV_CHECK(facility_->button(button, true));
  // Eight equal steps give the target a path of motion rather than one jump: from 0.2 to 0.6, k =
  // 1 gives 0.25 and k = 8 gives 0.6. Move errors are dropped so that the release below is still
  // reached.
  for (int k = 1; k <= 8; ++k) {
    (void)move_to(x1 + (x2 - x1) * k / 8.0, y1 + (y2 - y1) * k / 8.0, rect);
    sleep_(std::chrono::milliseconds(10));
  }
  held_buttons_.erase(button);
  return facility_->button(button, false);
}

Status OsInputBackend::key(const KeyToken& key, bool down) {
  const OsKey k = key_token_to_os_key(key);
  if (down) {
    held_keys_.insert(k);
  } else {
    held_keys_.erase(k);
  }
  return facility_->key(k, down);
}

Status OsInputBackend::key_combo(const std::vector<KeyToken>& keys) {
  for (const KeyToken& token : keys) {
    const OsKey k = key_token_to_os_key(token);
    held_keys_.insert(k);
    BRV_CHECK(facility_->key(k, true));
  }
  // Released in reverse, so modifiers outlast the key they modify: Control, Shift, T goes up as T,
  // Shift, Control. Release errors are dropped so the remaining keys still get their turn.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    const OsKey k = key_token_to_os_key(*it);
    held_keys_.erase(k);
    (void)facility_->key(k, false);
  }
  return {};
}

Status OsInputBackend::type_text(const std::string& text) { return facility_->text(text); }

Status OsInputBackend::scroll(float dx, float dy, std::optional<NormPos> position, const ScreenRect& rect) {
  if (position) BRV_CHECK(move_to(position->x, position->y, rect));
  if (std::fabs(dy) > 0.01f) BRV_CHECK(facility_->wheel(WheelAxis::kVertical, wheel_steps(dy)));
  if (std::fabs(dx) > 0.01f) BRV_CHECK(facility_->wheel(WheelAxis::kHorizontal, wheel_steps(dx)));
  return {};
}

void OsInputBackend::release_all() {
  // Calls the facility directly, since key() would erase from the set being walked. One failed
  // release does not stop the others, and the cleared sets make a second call send nothing.
  for (const OsKey& k : held_keys_) (void)facility_->key(k, false);
  held_keys_.clear();
  for (MouseBtn b : held_buttons_) (void)facility_->button(b, false);
  held_buttons_.clear();
}

}  // namespace brv
