// The window's small decisions, free of the toolkit so they can be checked with an injected clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/records.h"
#include "runtime/clock.h"

namespace brv::ui {

// The display name: the launch name, else USER, else USERNAME, else "Helper". A variable that is unset
// (null) or not valid UTF-8 counts as absent; an empty value counts as present.
std::string resolve_display_name(const std::optional<std::string>& launch_name, const char* user,
                                 const char* username);

// Whether the window asks for a frame 33 ms after this one: always except on the home screen with no
// copy notice pending (there it redraws on input only).
bool wants_periodic_repaint(bool on_home, bool copy_notice_pending);
inline constexpr std::chrono::milliseconds kRepaintInterval{33};

// How long the frame loop may wait for input before it draws the next frame; nothing: until input
// comes. A frame is due every 33 ms while `periodic`, and in any case when the toast or the copy notice
// expires, so a notice leaves on its own even on the home screen, which otherwise redraws on input
// only. A toast still set past its expiry asks for a frame at once (zero): that frame clears it. The
// copy notice's instant stays set after it ends, so only one still ahead counts.
std::optional<Clock::duration> frame_wait(bool periodic, std::optional<Clock::time_point> toast_expiry,
                                          std::optional<Clock::time_point> copied_until, Clock::time_point now);

// The one transient notice and when it goes.
struct Toast {
  std::string text;
  Clock::time_point expires;
};
inline constexpr std::chrono::seconds kToastLifetime{3};
// Shown while now < expiry; at or after it the toast is cleared.
bool toast_alive(const Toast& toast, Clock::time_point now);

// The hosting screen's double-Esc rule. Called when Esc counts as pressed in a frame; returns true when
// this press completes a double press (the earlier one less than 600 ms before; a clock that went
// backwards counts as no time). Updates `last_esc`: cleared after a double press, else set to now.
bool double_escape(std::optional<Clock::time_point>& last_esc, Clock::time_point now);
inline constexpr std::chrono::milliseconds kDoubleEscapeWindow{600};

// What the viewer's Esc and Space do in one frame.
struct ViewerKeyDecision {
  std::optional<uint64_t> reject;   // reject this pending action
  bool freeze = false;              // freeze an autonomous AI
  std::optional<uint64_t> approve;  // approve this pending action
  const char* toast = nullptr;
  bool operator==(const ViewerKeyDecision&) const = default;
};
// `first_pending` is the oldest waiting AI action. Space never approves while one of the window's text
// fields has keyboard focus (the helper is typing a space); Esc is handled first, so Esc and Space in
// one frame reject.
ViewerKeyDecision decide_viewer_keys(std::optional<uint64_t> first_pending, AiMode mode, bool esc, bool space,
                                     bool text_field_focused);

}  // namespace brv::ui
