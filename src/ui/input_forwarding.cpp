/*
 * Turns a frame's window events into control messages in arrival order, and tracks in HeldInput
 * which buttons and keys the host has been told are down. Presses, text and wheel steps pass only
 * while the target admits them, but a release also passes when its press was sent earlier. The
 * caller therefore has to pass the same HeldInput from frame to frame. Losing focus sends the
 * outstanding releases and empties it.
 */
#include "ui/input_forwarding.h"

#include <algorithm>

#include "base/utf8.h"

namespace brv::ui {

namespace {

using msg::Key;
using msg::MouseButton;
using msg::Scroll;
using msg::TypeText;

// GLFW key codes.
constexpr int kKeyRight = 262, kKeyLeft = 263, kKeyDown = 264, kKeyUp = 265;
constexpr int kKeyBackspace = 259, kKeyDelete = 261, kKeyPageUp = 266, kKeyPageDown = 267;
constexpr int kKeyHome = 268, kKeyEnd = 269, kKeyF1 = 290, kKeyF12 = 301;

// Indexed by the window's button number, so the order must stay left, right, middle.
// button_message does not check the index; its callers pass only 0 to 2.
constexpr MouseBtn kButtons[] = {MouseBtn::kLeft, MouseBtn::kRight, MouseBtn::kMiddle};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

MouseButton button_message(int button, bool down, const ForwardTarget& target, const Actor& actor) {
  MouseButton m;
  m.button = kButtons[button];
  m.down = down;
  // Without a known pointer the message carries no position.
  if (target.pointer) {
    m.x = clamp01(target.pointer->first);
    m.y = clamp01(target.pointer->second);
  }
  m.actor = actor;
  return m;
}

}  // namespace

std::optional<KeyToken> forwarded_key(int key) {
  using K = KeyToken::Kind;
  switch (key) {
    case kKeyDown: return KeyToken::named(K::kDown);
    case kKeyLeft: return KeyToken::named(K::kLeft);
    case kKeyRight: return KeyToken::named(K::kRight);
    case kKeyUp: return KeyToken::named(K::kUp);
    case kKeyEscape: return KeyToken::named(K::kEscape);
    case kKeyTab: return KeyToken::named(K::kTab);
    case kKeyBackspace: return KeyToken::named(K::kBackspace);
    case kKeyEnter: return KeyToken::named(K::kEnter);
    case kKeySpace: return KeyToken::named(K::kSpace);
    case kKeyDelete: return KeyToken::named(K::kDelete);
    case kKeyHome: return KeyToken::named(K::kHome);
    case kKeyEnd: return KeyToken::named(K::kEnd);
    case kKeyPageUp: return KeyToken::named(K::kPageUp);
    case kKeyPageDown: return KeyToken::named(K::kPageDown);
    default: break;
  }
  // The function keys have consecutive codes: 290 gives F1 and 301 gives F12.
  if (key >= kKeyF1 && key <= kKeyF12) return KeyToken::function(static_cast<uint8_t>(key - kKeyF1 + 1));
  return std::nullopt;
}

bool HeldInput::empty() const {
  return keys.empty() && std::none_of(buttons.begin(), buttons.end(), [](bool b) { return b; });
}

std::vector<ControlMessage> forward_ui_input_events(std::span<const InputEvent> events, const ForwardTarget& target,
                                                    const Actor& actor, HeldInput& held) {
  std::vector<ControlMessage> out;
  const bool typing = target.over_picture && target.keyboard;
  for (const InputEvent& e : events) {
    if (const auto* c = std::get_if<CharEvent>(&e)) {
      if (!typing || c->code_point == U' ') continue;
      TypeText t;
      append_utf8(t.text, c->code_point);
      t.actor = actor;
      out.emplace_back(std::move(t));
    } else if (const auto* k = std::get_if<KeyEvent>(&e)) {
      // Keys without a token stop here, so held.keys contains only keys that have one. The
      // focus-loss branch relies on that.
      const std::optional<KeyToken> token = forwarded_key(k->key);
      if (!token) continue;
      const auto it = std::find(held.keys.begin(), held.keys.end(), k->key);
      if (k->action == KeyAction::kRelease) {
        // A release passes if its press was sent, even when the pointer has left the picture or a
        // text field has taken the keyboard since.
        if (it == held.keys.end() && !typing) continue;
        if (it != held.keys.end()) held.keys.erase(it);
        out.emplace_back(Key{*token, false, actor});
      } else {
        if (!typing) continue;
        // A repeat sends another press but adds no second entry, so a single release clears the
        // key.
        if (it == held.keys.end()) held.keys.push_back(k->key);
        out.emplace_back(Key{*token, true, actor});  // a repeat goes as another press
      }
    } else if (const auto* b = std::get_if<ButtonEvent>(&e)) {
      if (b->button < 0 || b->button > 2) continue;
      bool& is_held = held.buttons[static_cast<size_t>(b->button)];
      if (b->down) {
        if (!target.over_picture) continue;
        is_held = true;
      } else {
        // The release of a button pressed outside the picture is dropped while the pointer is
        // still outside.
        if (!is_held && !target.over_picture) continue;
        is_held = false;
      }
      out.emplace_back(button_message(b->button, b->down, target, actor));
    } else if (const auto* w = std::get_if<WheelEvent>(&e)) {
      // A wheel step needs a position here, so it is dropped when the pointer is unknown. A button
      // message may go without one.
      if (!target.over_picture || !target.pointer) continue;
      Scroll s;
      s.dx = static_cast<float>(-w->dx);
      s.dy = static_cast<float>(-w->dy);
      s.x = clamp01(target.pointer->first);
      s.y = clamp01(target.pointer->second);
      s.actor = actor;
      out.emplace_back(std::move(s));
    } else if (std::holds_alternative<FocusLostEvent>(e)) {
      // The window no longer sees the releases: let go of everything now, where the host's pointer is.
      for (int b = 0; b < 3; ++b) {
        if (!held.buttons[static_cast<size_t>(b)]) continue;
        held.buttons[static_cast<size_t>(b)] = false;
        // The empty target has no pointer, which leaves the position out of the message.
        out.emplace_back(button_message(b, false, ForwardTarget{}, actor));
      }
      // The token can be dereferenced unchecked because only keys that have one were ever added.
      for (int key : held.keys) out.emplace_back(Key{*forwarded_key(key), false, actor});
      held.keys.clear();
    }
  }
  return out;
}

// The limit is inclusive: a move exactly 16 ms after the last one may go.
bool pointer_move_due(Clock::time_point last, Clock::time_point now) { return now - last >= kPointerMoveSpacing; }

}  // namespace brv::ui
