/*
 * Picks the display name, the wait until the next frame and the meaning of Esc and Space from
 * arguments alone, with the time passed in as `now`. Nothing is kept here between calls: the
 * caller holds the toast, the copy notice's instant and `last_esc`, which double_escape alone
 * changes. decide_viewer_keys only reports a decision, which the caller has to carry out.
 */
#include "ui/shell_rules.h"

#include <algorithm>

#include "base/utf8.h"

namespace brv::ui {

std::string resolve_display_name(const std::optional<std::string>& launch_name, const char* user,
                                 const char* username) {
  if (launch_name) return *launch_name;
  if (user != nullptr && is_valid_utf8(user)) return user;
  if (username != nullptr && is_valid_utf8(username)) return username;
  return "Helper";
}

bool wants_periodic_repaint(bool on_home, bool copy_notice_pending) { return !on_home || copy_notice_pending; }

std::optional<Clock::duration> frame_wait(bool periodic, std::optional<Clock::time_point> toast_expiry,
                                          std::optional<Clock::time_point> copied_until, Clock::time_point now) {
  std::optional<Clock::duration> wait;
  // Keeps the shortest wait offered: 33 ms for the repaint and 10 ms to the toast's expiry give 10
  // ms; with nothing offered, `wait` stays empty.
  const auto due_in = [&](Clock::duration d) { wait = wait ? std::min(*wait, d) : d; };
  if (periodic) due_in(kRepaintInterval);
  if (toast_expiry) due_in(*toast_expiry > now ? *toast_expiry - now : Clock::duration::zero());
  if (copied_until && *copied_until > now) due_in(*copied_until - now);
  return wait;
}

bool toast_alive(const Toast& toast, Clock::time_point now) { return now < toast.expires; }

bool double_escape(std::optional<Clock::time_point>& last_esc, Clock::time_point now) {
  if (last_esc) {
    const Clock::duration since = now < *last_esc ? Clock::duration::zero() : now - *last_esc;
    if (since < kDoubleEscapeWindow) {
      // Forgetting the pair makes a third quick press a new first one. Presses 599 ms apart pair
      // up, presses 600 ms apart do not.
      last_esc.reset();
      return true;
    }
  }
  last_esc = now;
  return false;
}

ViewerKeyDecision decide_viewer_keys(std::optional<uint64_t> first_pending, AiMode mode, bool esc, bool space,
                                     bool text_field_focused) {
  ViewerKeyDecision d;
  if (esc) {
    if (first_pending) {
      d.reject = first_pending;
      d.toast = "Rejected AI action";
    } else if (mode == AiMode::kAutonomous) {
      d.freeze = true;
      d.toast = "AI frozen (Copilot mode)";
    }
  }
  // The approve of an action rejected in the same frame would be ignored by the session anyway.
  if (space && first_pending && !text_field_focused && !d.reject) d.approve = first_pending;
  return d;
}

}  // namespace brv::ui
