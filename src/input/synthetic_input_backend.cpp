/*
 * Each operation becomes one or more events appended to the shared log, and the returned status is
 * always success. Pointer positions are converted with normalized_to_pixel, as in the OS backend,
 * while keys, text and scroll amounts are stored as given. The log's mutex lets another thread
 * take a snapshot while the backend appends.
 */
#include "input/synthetic_input_backend.h"

#include <utility>

namespace brv {

namespace ev = synthetic_event;

void SyntheticEventLog::append(SyntheticInputEvent e) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(std::move(e));
}

std::vector<SyntheticInputEvent> SyntheticEventLog::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The copy is made while the lock is held, so later appends do not touch what the caller reads.
  return events_;
}

Status SyntheticInputBackend::move_to(double x, double y, const ScreenRect& rect) {
  const PixelPos p = normalized_to_pixel(x, y, rect);
  log_->append(ev::Move{p.x, p.y});
  return {};
}

Status SyntheticInputBackend::mouse_button(MouseBtn button, bool down, std::optional<NormPos> position,
                                           const ScreenRect& rect) {
  // With a position this records two events, Move and then MouseButton; without one, just the
  // MouseButton.
  if (position) (void)move_to(position->x, position->y, rect);
  log_->append(ev::MouseButton{button, down});
  return {};
}

Status SyntheticInputBackend::click(MouseBtn button, double x, double y, bool double_click,
                                    const ScreenRect& rect) {
  // The position is part of the Click event, so no separate Move is logged.
  const PixelPos p = normalized_to_pixel(x, y, rect);
  log_->append(ev::Click{button, p.x, p.y, double_click});
  return {};
}

Status SyntheticInputBackend::drag(double x1, double y1, double x2, double y2, MouseBtn /*button*/,
                                   const ScreenRect& rect) {
  const PixelPos a = normalized_to_pixel(x1, y1, rect);
  const PixelPos b = normalized_to_pixel(x2, y2, rect);
  // One event holds both end points; the steps between them are not recorded.
  log_->append(ev::Drag{a.x, a.y, b.x, b.y});
  return {};
}

Status SyntheticInputBackend::key(const KeyToken& key, bool down) {
  log_->append(ev::Key{key, down});
  return {};
}

Status SyntheticInputBackend::key_combo(const std::vector<KeyToken>& keys) {
  log_->append(ev::KeyCombo{keys});
  return {};
}

Status SyntheticInputBackend::type_text(const std::string& text) {
  log_->append(ev::TypeText{text});
  return {};
}

Status SyntheticInputBackend::scroll(float dx, float dy, std::optional<NormPos> /*position*/,
                                     const ScreenRect& /*rect*/) {
  log_->append(ev::Scroll{dx, dy});
  return {};
}

void SyntheticInputBackend::release_all() { log_->append(ev::ReleaseAll{}); }

}  // namespace brv
