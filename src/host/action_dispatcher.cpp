/*
 * Carries out control messages on the host: input, clipboard, annotations, prompts and queries.
 * host_execute_input_action reads the target rectangle and visits the message with a Dispatcher,
 * whose handlers check pause and permission where these apply, act, and report through the audit
 * ring and the outgoing sender. Long text is typed in slices: the first at once, the rest by
 * repeated host_continue_typing calls, unless host_drop_typing gives it up. Between those calls
 * the progress lives in ctx.typing. Flags, state, input and capture each have their own mutex.
 */
#include "host/action_dispatcher.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/utf8.h"
#include "protocol/framing.h"
#include "protocol/peer_text_limits.h"

namespace brv {
namespace {

constexpr const char* kAnnotationRefusal = "Annotations require Guide or Full control permission";
constexpr const char* kPasswordKey =
    "Blocked: password field is focused; use ask_user so the user types it themselves";
constexpr const char* kPasswordCombo = "Blocked: password field is focused; use ask_user instead";
constexpr const char* kPasswordTyping =
    "Blocked: password field is focused; use ask_user so the user types their password";

// Annotations live at least half a second and at most thirty.
constexpr uint32_t kMinAnnotationTtlMs = 500;
constexpr uint32_t kMaxAnnotationTtlMs = 30'000;

// Has one handler per message type, picked by overload resolution, and lives for a single call.
// Handlers take a non-const reference so that they can move text and actors out of the message. A
// new handler must do the same: with a const reference, the catch-all template would be the better
// match and the message would be ignored.
class Dispatcher {
 public:
  Dispatcher(DispatchContext& ctx, ScreenRect rect) : ctx_(ctx), rect_(rect) {}

  void operator()(msg::PointerMove& m) {
    if (m.actor.is_ai()) set_ai_cursor(m.actor, m.x, m.y);
    if (ai_action_block_reason(*ctx_.flags, m.actor)) return;  // dropped silently
    (void)with_input([&](InputBackend& b) { return b.move_to(m.x, m.y, rect_); });
  }

  void operator()(msg::MouseButton& m) {
    if (refused_by_gate(m.actor, "Mouse blocked: {}")) return;
    // A position counts only when both coordinates are present; otherwise the backend gets none.
    std::optional<NormPos> pos;
    if (m.x && m.y) {
      pos = NormPos{*m.x, *m.y};
      if (m.actor.is_ai()) set_ai_cursor(m.actor, *m.x, *m.y);
    }
    (void)with_input([&](InputBackend& b) { return b.mouse_button(m.button, m.down, pos, rect_); });
  }

  void operator()(msg::Click& m) {
    if (refused_by_gate(m.actor, "Click blocked: {}")) return;
    if (m.actor.is_ai()) set_ai_cursor(m.actor, m.x, m.y);
    // The status is kept, unlike for pointer moves, single buttons, keys and scrolling, because a
    // click is audited with its outcome.
    Status s = with_input([&](InputBackend& b) { return b.click(m.button, m.x, m.y, m.double_click, rect_); });
    audit_outcome(m.actor, s, click_summary(m.x, m.y, m.double_click), "Click failed: {}");
  }

  void operator()(msg::Drag& m) {
    if (refused_by_gate(m.actor, "Drag blocked: {}")) return;
    // The shown cursor jumps to the end point of the drag, where the pointer is meant to finish.
    if (m.actor.is_ai()) set_ai_cursor(m.actor, m.x2, m.y2);
    Status s = with_input([&](InputBackend& b) { return b.drag(m.x1, m.y1, m.x2, m.y2, m.button, rect_); });
    audit_outcome(m.actor, s, "Dragged selection", "Drag failed: {}");
  }

  void operator()(msg::Key& m) {
    if (refused_by_gate(m.actor, "Key blocked: {}")) return;
    // Comes after the gate, so an action that is refused anyway does not cost a read of the UI
    // tree.
    if (refused_for_password(m.actor, kPasswordKey)) return;
    (void)with_input([&](InputBackend& b) { return b.key(m.key, m.down); });
  }

  void operator()(msg::KeyCombo& m) {
    if (refused_by_gate(m.actor, "Key combo blocked: {}")) return;
    if (refused_for_password(m.actor, kPasswordCombo)) return;
    Status s = with_input([&](InputBackend& b) { return b.key_combo(m.keys); });
    audit_outcome(m.actor, s, fmt::format("Pressed key combo ({} keys)", m.keys.size()),
                  "Key combo failed: {}");
  }

  void operator()(msg::TypeText& m) {
    if (refused_by_gate(m.actor, "Typing blocked: {}")) return;
    if (refused_for_password(m.actor, kPasswordTyping)) return;
    // Counted before the text is moved into PendingTyping on the next line.
    const size_t total = char_count(m.text);
    ctx_.typing = PendingTyping{std::move(m.actor), std::move(m.text), 0, 0, total};
    type_slice();
  }

  // Every slice passes the gate again: a pause or a permission drop applied between slices stops the rest.
  void continue_typing() {
    const PendingTyping& t = *ctx_.typing;
    if (std::optional<std::string> reason = ai_action_block_reason(*ctx_.flags, t.actor)) {
      // t refers into ctx.typing, so the refusal has to be written before the reset destroys the
      // actor and the counts.
      refuse(t.actor, typing_dropped_summary(t.typed_chars, t.total_chars, *reason), *reason);
      ctx_.typing.reset();
      return;
    }
    type_slice();
  }

  void operator()(msg::Scroll& m) {
    if (refused_by_gate(m.actor, "Scroll blocked: {}")) return;
    std::optional<NormPos> pos;
    if (m.x && m.y) pos = NormPos{*m.x, *m.y};
    (void)with_input([&](InputBackend& b) { return b.scroll(m.dx, m.dy, pos, rect_); });
  }

  void operator()(msg::SetClipboard& m) {
    if (refused_by_gate(m.actor, "Clipboard blocked: {}")) return;
    Status s = ctx_.clipboard ? write_clipboard_text(*ctx_.clipboard, m.text)
                              : Status(Error("no clipboard on this host"));
    audit_outcome(m.actor, s, "Updated clipboard", "Clipboard failed: {}");
  }

  // Asks no gate, so the release is passed on whatever the permission or pause state.
  void operator()(msg::ReleaseAll&) { ctx_.input->release_all(); }

  void operator()(msg::Annotate& m) {
    const Actor actor = m.annotation.actor;
    bool allowed;
    {
      // Checks the flags directly because the shared gate demands full control, while annotations
      // are also allowed with guide permission. An AI pause does not stop them.
      std::lock_guard lock(ctx_.flags->mu);
      allowed = !ctx_.flags->values.privacy_paused &&
                ctx_.flags->values.permission != PermissionLevel::kViewOnly;
    }
    if (!allowed) {
      refuse(actor, fmt::format("Highlight blocked: {}", kAnnotationRefusal), kAnnotationRefusal);
      return;
    }
    limit_text(m.annotation.label, kMaxAnnotationLabelChars);
    limit_actor(m.annotation.actor);
    // Copied because the annotation is moved into the list before the audit entry is written.
    const std::string label = m.annotation.label;
    {
      std::lock_guard lock(ctx_.state->mu);
      const Clock::time_point now = ctx_.state->clock->now();
      auto& list = ctx_.state->state.annotations;
      const uint64_t id = m.annotation.id;
      // An annotation with the same id is replaced, not doubled. Expired ones go first, so that
      // they do not push live ones out at the limit below.
      std::erase_if(list, [&](const TimedAnnotation& a) { return a.annotation.id == id || a.expiry <= now; });
      if (list.size() >= kMaxLiveAnnotations) {
        // Removes from the front, the oldest end, until one place is free: a list of exactly
        // kMaxLiveAnnotations loses one entry.
        list.erase(list.begin(), list.end() - static_cast<ptrdiff_t>(kMaxLiveAnnotations - 1));
      }
      // A requested 100 ms becomes 500 and 60,000 becomes 30,000. Only the expiry uses the clamped
      // value; the stored annotation keeps its own ttl_ms.
      const uint32_t ttl = std::clamp(m.annotation.ttl_ms, kMinAnnotationTtlMs, kMaxAnnotationTtlMs);
      list.push_back({std::move(m.annotation), now + std::chrono::milliseconds(ttl)});
    }
    record(actor, "Highlighted: " + label, false);
  }

  void operator()(msg::ClearAnnotations&) {
    std::lock_guard lock(ctx_.state->mu);
    ctx_.state->state.annotations.clear();
  }

  void operator()(msg::AskUser& m) {
    limit_text(m.message, kMaxPromptChars);
    limit_actor(m.actor);
    // Built before the message is moved into the prompt.
    const std::string summary = "Prompted user: " + m.message;
    {
      std::lock_guard lock(ctx_.state->mu);
      // There is a single prompt slot, so a new question replaces one still pending. The actor is
      // copied, as the audit entry needs it afterwards.
      ctx_.state->state.pending_prompt = PendingPrompt{m.actor, std::move(m.message), m.id};
    }
    record(m.actor, summary, false);
  }

  void operator()(msg::GetUiTree& m) {
    {
      std::lock_guard lock(ctx_.flags->mu);
      if (ctx_.flags->values.privacy_paused) {
        // During a pause the provider is not called. The answer has no nodes and reports a focused
        // password field, and it still carries the request id so that the asker is not left
        // waiting.
        UiTree tree;
        tree.captured_us = now_us();
        tree.screen_width = rect_.width;
        tree.screen_height = rect_.height;
        tree.active_window = "Paused for privacy";
        tree.password_field_focused = true;
        tree.source = "privacy-paused";
        send(msg::UiTreeResult{m.request_id, std::move(tree)});
        return;
      }
    }
    UiTree tree = (*ctx_.provider)(rect_.width, rect_.height);
    msg::UiTreeResult answer{m.request_id, std::move(tree)};
    if (!fits_in_frame(answer)) answer.tree.nodes.clear();  // still answered, without nodes
    send(std::move(answer));
  }

  void operator()(msg::GetSysInfo& m) {
    send(msg::SysInfoResult{m.request_id, build_sys_info(ctx_.host_label, ctx_.monitors)});
  }

  void operator()(msg::GetClipboard& m) {
    // Held until the answer has been sent, so a change of pause or permission under this mutex
    // comes either before the read or after the answer, not between.
    std::lock_guard lock(ctx_.flags->mu);
    std::optional<std::string> text;
    if (!ctx_.flags->values.privacy_paused && ctx_.clipboard) {
      text = read_clipboard_text(*ctx_.clipboard,
                                 ctx_.flags->values.permission == PermissionLevel::kControl);
    }
    msg::ClipboardResult answer{m.request_id, std::move(text)};
    if (!fits_in_frame(answer)) answer.text.reset();  // still answered, without text
    send(std::move(answer));
  }

  void operator()(msg::RequestKeyframe&) { ctx_.keyframe->store(true); }

  void operator()(msg::Ping& m) { send(msg::Pong{m.ts_us, now_us()}); }

  // Messages the host does not act on.
  template <class M>
  void operator()(M&) {}

 private:
  // Counts decoded characters, not bytes, stepping just as type_slice does, so that typed_chars
  // ends equal to total_chars.
  static size_t char_count(const std::string& text) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); ++n) pos += utf8_decode_at(text, pos).len;
    return n;
  }

  // Measures the real JSON, escapes included. Passing a result struct copies it into a temporary
  // ControlMessage, so the caller's answer stays intact and a large tree costs a copy and a
  // serialisation.
  static bool fits_in_frame(const ControlMessage& m) {
    return control_message_to_json(m).size() <= kMaxControlMessageSize;
  }

  void send(ControlMessage m) { (void)ctx_.outgoing.send(std::move(m)); }

  void record(const Actor& actor, std::string summary, bool blocked) {
    host_record_audit(*ctx_.audit, ctx_.state, ctx_.outgoing, actor, std::move(summary), blocked);
  }

  // Blocked audit entry first, then action_rejected with the reason.
  void refuse(const Actor& actor, std::string summary, std::string reason) {
    record(actor, std::move(summary), true);
    send(msg::ActionRejected{std::move(reason)});
  }

  // True means the refusal has already been audited and answered, so the handler must just return.
  // For a click during a pause the audit says "Click blocked: Screen is paused for privacy", while
  // the answer holds the reason alone.
  bool refused_by_gate(const Actor& actor, fmt::format_string<std::string&> summary) {
    std::optional<std::string> reason = ai_action_block_reason(*ctx_.flags, actor);
    if (!reason) return false;
    refuse(actor, fmt::format(summary, *reason), *reason);
    return true;
  }

  // Concerns AI actors only; a person may type into a password field. The UI tree is read afresh
  // at each call, since focus may have moved since the last action.
  bool refused_for_password(const Actor& actor, const char* text) {
    if (!actor.is_ai()) return false;
    const UiTree tree = (*ctx_.provider)(rect_.width, rect_.height);
    if (!tree.password_field_focused) return false;
    refuse(actor, text, text);
    return true;
  }

  // A failed backend call is audited as blocked with the failure, and answered with the same text.
  void audit_outcome(const Actor& actor, const Status& status, std::string done_summary,
                     fmt::format_string<std::string> failed) {
    if (status.ok()) {
      record(actor, std::move(done_summary), false);
      return;
    }
    std::string text = fmt::format(failed, status.error().joined());
    refuse(actor, text, text);
  }

  // Types the next kTypingSliceChars characters of ctx.typing; audits and clears it at the end, whole
  // (as "Typed {} chars") or at a failure.
  void type_slice() {
    PendingTyping& t = *ctx_.typing;
    const size_t begin = t.offset;
    size_t chars = 0;
    // The offset counts bytes and chars counts characters, so a slice ends between characters and
    // not inside a multi-byte one. Empty text gives one empty slice and is recorded as "Typed 0
    // chars".
    for (; t.offset < t.text.size() && chars < kTypingSliceChars; ++chars) {
      t.offset += utf8_decode_at(t.text, t.offset).len;
    }
    const std::string slice = t.text.substr(begin, t.offset - begin);
    Status s = with_input([&](InputBackend& b) { return b.type_text(slice); });
    if (!s.ok()) {
      std::string text = fmt::format("Typing failed: {}", s.error().joined());
      // typed_chars covers earlier slices only, as it grows after a success. A failure in the
      // first slice is reported plainly; one after 40 of 100 characters reads "Typed 40 of 100
      // chars; the rest was dropped: Typing failed: ...".
      std::string summary =
          t.typed_chars == 0 ? text : typing_dropped_summary(t.typed_chars, t.total_chars, text);
      refuse(t.actor, std::move(summary), std::move(text));
      ctx_.typing.reset();
      return;
    }
    t.typed_chars += chars;
    if (t.offset < t.text.size()) return;  // more slices follow
    record(t.actor, fmt::format("Typed {} chars", t.total_chars), false);
    ctx_.typing.reset();
  }

  template <class Fn>
  Status with_input(Fn&& fn) {
    // Held through the whole backend call, so input actions do not interleave, and a shutdown that
    // sets shut under this mutex waits for the running one. fn must not lock it again.
    std::lock_guard lock(ctx_.input->mu);
    if (ctx_.input->shut) return Error("the host is shutting down", ErrorKind::kClosed);
    return fn(*ctx_.input->backend);
  }

  void set_ai_cursor(const Actor& actor, double x, double y) {
    // Shortens a copy, before taking the lock, and leaves the caller's actor whole.
    Actor shown = actor;
    limit_actor(shown);
    std::lock_guard lock(ctx_.state->mu);
    ctx_.state->state.ai_cursor = HostAiCursor{std::move(shown), ctx_.state->clock->now(), x, y};
  }

  DispatchContext& ctx_;
  const ScreenRect rect_;
};

}  // namespace

std::string click_summary(double x, double y, bool double_click) {
  auto percent = [](double v) {
    // NaN is handled apart because std::clamp would let it through. For 0.25, 1.7 and a double
    // click the summary is "Double-clicked (25%, 100%)".
    const double clamped = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    return fmt::format("{:.0f}%", clamped * 100.0);
  };
  return fmt::format("{} ({}, {})", double_click ? "Double-clicked" : "Clicked", percent(x), percent(y));
}

std::string typing_dropped_summary(size_t typed, size_t total, std::string_view why) {
  return fmt::format("Typed {} of {} chars; the rest was dropped: {}", typed, total, why);
}

// Despite its name it judges people too: a privacy pause or missing control permission blocks
// every actor, and only the last check is for AI alone. The order decides which reason is given
// when several apply. It locks flags.mu itself, so the caller must not hold it.
std::optional<std::string> ai_action_block_reason(const SessionFlags& flags, const Actor& actor) {
  std::lock_guard lock(flags.mu);
  if (flags.values.privacy_paused) return std::string("Screen is paused for privacy");
  if (flags.values.permission != PermissionLevel::kControl) {
    return fmt::format("Remote control not granted (current mode: {})",
                       permission_display_name(flags.values.permission));
  }
  if (actor.is_ai() && flags.values.ai_paused) return std::string("AI actions are paused by the host");
  return std::nullopt;
}

// Adds one entry to the session's ring, to the copy in the shared state, and to the outgoing
// messages. It locks state->mu, so callers must have released it. The actor comes by value, which
// lets a caller clear its source afterwards.
void host_record_audit(AuditRing& ring, const HostStateHandle& state, const OutgoingSender& outgoing,
                       Actor actor, std::string summary, bool blocked) {
  AuditEntry entry{now_us(), std::move(actor), std::move(summary), blocked};
  limit_audit_entry(entry);
  // Makes room before adding, so the ring does not grow past kAuditCapacity.
  if (ring.size() > kAuditCapacity - 1) ring.pop_front();
  ring.push_back(entry);
  {
    std::lock_guard lock(state->mu);
    std::deque<AuditEntry>& mirror = state->state.recent_audit;
    // Size 1 right after the push means that the ring was empty.
    if (ring.size() == 1) {
      mirror.assign(ring.begin(), ring.end());  // a new session's first entry replaces the last one's
    } else {
      if (mirror.size() > kAuditCapacity - 1) mirror.pop_front();
      mirror.push_back(entry);
    }
  }
  (void)outgoing.send(msg::Audit{std::move(entry)});
}

void host_execute_input_action(ControlMessage message, DispatchContext& ctx) {
  ScreenRect rect;
  {
    // Covers only the read of the rectangle, so a slow input call does not keep the capture mutex.
    // Reading it per message lets positions follow a changed target.
    std::lock_guard lock(ctx.capture->mu);
    rect = ctx.capture->source->target_rect();
  }
  Dispatcher dispatcher(ctx, rect);
  std::visit(dispatcher, message);
}

void host_continue_typing(DispatchContext& ctx) {
  if (!ctx.typing) return;
  // With an empty rectangle only continue_typing may be called on this object; the other handlers
  // need the real size.
  Dispatcher(ctx, ScreenRect{}).continue_typing();  // typing uses no position
}

void host_drop_typing(DispatchContext& ctx, std::string_view why) {
  if (!ctx.typing) return;
  const PendingTyping& t = *ctx.typing;
  // Writes a blocked audit entry but sends no ActionRejected. The entry comes before the reset
  // because t refers into ctx.typing.
  host_record_audit(*ctx.audit, ctx.state, ctx.outgoing, t.actor,
                    typing_dropped_summary(t.typed_chars, t.total_chars, why), true);
  ctx.typing.reset();
}

}  // namespace brv
