// The tools that act on the host's screen: highlight (not gated), and move_cursor, click, drag,
// type_text, press_key, scroll and set_clipboard, which pass the AI gate first. Each answers as soon as
// its control message is queued; the host checks the action again and reports a refusal later.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "protocol/key_combo.h"
#include "viewer/ai_gate.h"
#include "viewer/ai_tool_text.h"
#include "viewer/ai_tools_internal.h"
#include "viewer/viewer_operations.h"

namespace brv::ai_tools {
namespace {

// What a gated branch computed before the gate.
struct GatedAction {
  std::string description;
  std::optional<NormalizedPoint> target;
  std::optional<NormalizedPoint> cursor;  // where the AI cursor goes once the gate passes
  std::string agent;
  ControlMessage message;
  std::string answer;
};

// The common tail of a gated branch: size check, gate, AI cursor, queue, answer.
asio::awaitable<Result<AiToolOutput>> run_gated(ViewerSession session, GatedAction action) {
  if (Status fits = check_fits_control_frame(action.message); !fits.ok()) co_return fits.error();
  auto gate = viewer_check_ai_action_allowed(session, action.target, action.description, action.agent);
  Status allowed = co_await std::move(gate);
  if (!allowed.ok()) co_return allowed.error();
  if (action.cursor) viewer_set_ai_cursor(session, action.cursor->first, action.cursor->second, action.agent);
  viewer_send_control(session, std::move(action.message));
  AiToolOutput out;
  out.message = std::move(action.answer);
  co_return out;
}

std::string point_text(double x, double y, int decimals, const char* separator) {
  return fmt::format("({}{}{})", fixed_text(x, decimals), separator, fixed_text(y, decimals));
}

double clamp_box_side(double v) {
  if (!(v > 0.01)) return 0.01;  // NaN too
  return v < 1.0 ? v : 1.0;
}

}  // namespace

Result<AiToolOutput> highlight_tool(const ViewerSession& session, const ViewerStatus& status,
                                    const ai_tool::Highlight& request) {
  if (status.permission == PermissionLevel::kViewOnly) {
    return Error("Host permission must be Guide or Full control to draw highlights", ErrorKind::kRefused);
  }
  double x = request.x;
  double y = request.y;
  double w = request.w;
  double h = request.h;
  if (!request.normalized) {
    uint32_t fw = status.width;
    uint32_t fh = status.height;
    if (auto frame = viewer_latest_frame(session)) {
      fw = frame->width;
      fh = frame->height;
    }
    // A box's corner is a pixel's edge, not a point to click: it scales with the box's size.
    const double sx = std::max<uint32_t>(fw, 1);
    const double sy = std::max<uint32_t>(fh, 1);
    x /= sx;
    y /= sy;
    w /= sx;
    h /= sy;
  }
  const NormalizedPoint corner = viewer_to_normalized(session, x, y, /*normalized=*/true);
  Annotation annotation{0,
                        corner.first,
                        corner.second,
                        clamp_box_side(w),
                        clamp_box_side(h),
                        request.label,
                        request.ttl_ms,
                        Actor::ai(request.agent)};
  // Checked with the longest id before one is taken.
  annotation.id = UINT64_MAX;
  if (Status fits = check_fits_control_frame(msg::Annotate{annotation}); !fits.ok()) return fits.error();
  annotation.id = session.next_id();

  const uint32_t lifetime_ms = std::clamp<uint32_t>(request.ttl_ms, 500, 30000);
  const Clock::time_point now = session.clock().now();
  session.update_state([&](ViewerState& s) {
    // Expired highlights are dropped here, so the list stays as short as what is on screen.
    std::erase_if(s.annotations, [now](const ViewerAnnotation& a) { return !(now < a.expiry); });
    s.annotations.push_back(ViewerAnnotation{annotation, now + std::chrono::milliseconds(lifetime_ms)});
  });
  viewer_send_control(session, msg::Annotate{annotation});
  AiToolOutput out;
  out.message = fmt::format("Highlighted '{}' for {} ms", request.label, request.ttl_ms);
  return out;
}

asio::awaitable<Result<AiToolOutput>> move_cursor_tool(ViewerSession session, ai_tool::MoveCursor request) {
  const NormalizedPoint p = viewer_to_normalized(session, request.x, request.y, request.normalized);
  GatedAction a{"Move cursor to " + point_text(request.x, request.y, 0, ", "),
                p,
                p,
                request.agent,
                msg::PointerMove{p.first, p.second, Actor::ai(request.agent)},
                "Moved AI cursor to " + point_text(p.first, p.second, 3, ", ")};
  auto op = run_gated(std::move(session), std::move(a));
  co_return co_await std::move(op);
}

asio::awaitable<Result<AiToolOutput>> click_tool(ViewerSession session, ai_tool::Click request) {
  const NormalizedPoint p = viewer_to_normalized(session, request.x, request.y, request.normalized);
  std::string description =
      request.reason ? *request.reason
                     : std::string(request.double_click ? "Double-click at " : "Click at ") +
                           point_text(request.x, request.y, 0, ", ");
  std::string answer = "Executed: " + description;
  GatedAction a{std::move(description), p, p, request.agent,
                msg::Click{request.button, p.first, p.second, request.double_click, Actor::ai(request.agent)},
                std::move(answer)};
  auto op = run_gated(std::move(session), std::move(a));
  co_return co_await std::move(op);
}

asio::awaitable<Result<AiToolOutput>> drag_tool(ViewerSession session, ai_tool::Drag request) {
  const NormalizedPoint s = viewer_to_normalized(session, request.x1, request.y1, request.normalized);
  const NormalizedPoint e = viewer_to_normalized(session, request.x2, request.y2, request.normalized);
  std::string description = request.reason ? *request.reason
                                           : "Drag " + point_text(request.x1, request.y1, 0, ",") + " -> " +
                                                 point_text(request.x2, request.y2, 0, ",");
  std::string answer = "Executed: " + description;
  GatedAction a{std::move(description), s, e, request.agent,
                msg::Drag{s.first, s.second, e.first, e.second, request.button, Actor::ai(request.agent)},
                std::move(answer)};
  auto op = run_gated(std::move(session), std::move(a));
  co_return co_await std::move(op);
}

asio::awaitable<Result<AiToolOutput>> type_text_tool(ViewerSession session, ai_tool::TypeText request) {
  std::string description =
      request.reason ? *request.reason : fmt::format("Type {} characters", char_count(request.text));
  std::string answer = fmt::format("Sent text ({})", description);
  GatedAction a{std::move(description), std::nullopt, std::nullopt, request.agent,
                msg::TypeText{std::move(request.text), Actor::ai(request.agent)}, std::move(answer)};
  auto op = run_gated(std::move(session), std::move(a));
  co_return co_await std::move(op);
}

asio::awaitable<Result<AiToolOutput>> press_key_tool(ViewerSession session, ai_tool::PressKey request) {
  // A bad key combination fails before any other check, in Copilot mode too.
  BRV_CO_TRY(std::vector<KeyToken> keys, parse_key_spec(request.combo));
  std::string description = request.reason ? *request.reason : "Press " + request.combo;
  GatedAction a{std::move(description), std::nullopt, std::nullopt, request.agent,
                msg::KeyCombo{std::move(keys), Actor::ai(request.agent)}, "Pressed " + request.combo};
  auto op = run_gated(std::move(session), std::move(a));
  co_return co_await std::move(op);
}

asio::awaitable<Result<AiToolOutput>> scroll_tool(ViewerSession session, ai_tool::Scroll request) {
  // An amount beyond the 32-bit range reads as an infinity, which no control message can carry.
  if (!std::isfinite(request.dx) || !std::isfinite(request.dy)) {
    co_return Error("scroll amounts must be finite numbers", ErrorKind::kInvalidInput);
  }
  std::optional<NormalizedPoint> p;
  if (request.x && request.y) p = viewer_to_normalized(session, *request.x, *request.y, request.normalized);
  msg::Scroll m{request.dx, request.dy, std::nullopt, std::nullopt, Actor::ai(request.agent)};
  if (p) {
    m.x = p->first;
    m.y = p->second;
  }
  GatedAction a{"Scroll " + point_text(request.dx, request.dy, 1, ", "), p, std::nullopt, request.agent,
                std::move(m), "Scrolled"};
  auto op = run_gated(std::move(session), std::move(a));
  co_return co_await std::move(op);
}

// Answers once the host has written its clipboard, so that a failed write reaches the agent: the host
// audits the write (a failure or refusal as a blocked "Clipboard ..." entry) before it answers a later
// request, and answers in order, so once the answer to a system-information request queued after the
// write has come, the write's entry has come too.
asio::awaitable<Result<AiToolOutput>> set_clipboard_tool(ViewerSession session, ai_tool::SetClipboard request) {
  const uint64_t audited_before = session.read_state([](const ViewerState& s) { return s.audit_received; });
  const Actor actor = Actor::ai(request.agent);
  GatedAction a{"Set remote clipboard", std::nullopt, std::nullopt, request.agent,
                msg::SetClipboard{std::move(request.text), actor}, "Updated remote clipboard"};
  auto op = run_gated(session, std::move(a));
  BRV_CO_TRY(AiToolOutput out, co_await std::move(op));
  auto make = [](uint64_t id) { return ControlMessage(msg::GetSysInfo{id}); };
  auto confirm = ask_host<SysInfo>(session, &PendingReplies::sysinfo, make, kAiHostRequestTimeout,
                                   "timed out waiting for the host to write its clipboard");
  BRV_CO_CHECK(co_await std::move(confirm));
  std::optional<std::string> failure = session.read_state([&](const ViewerState& s) -> std::optional<std::string> {
    const uint64_t fresh = std::min<uint64_t>(s.audit_received - audited_before, s.recent_audit.size());
    for (auto it = s.recent_audit.end() - static_cast<ptrdiff_t>(fresh); it != s.recent_audit.end(); ++it) {
      if (it->blocked && it->actor.is_ai() && it->summary.starts_with("Clipboard ")) return it->summary;
    }
    return std::nullopt;
  });
  if (failure) co_return Error(*failure, ErrorKind::kRefused);
  co_return out;
}

}  // namespace brv::ai_tools
