/*
 * Runs one AI tool request against a viewer session. viewer_execute_ai_tool takes a status
 * snapshot, answers a status request at once, refuses the rest while the AI mode is off or no host
 * is connected, and otherwise lets ToolDispatch pick the tool and awaits it. ai_tool_response_of
 * turns the outcome into the response form, for success and failure alike.
 * check_fits_control_frame is a helper that tools call before they send.
 */
#include "viewer/ai_tool_executor.h"

#include <utility>
#include <variant>

#include "protocol/framing.h"
#include "viewer/ai_tools_internal.h"
#include "viewer/viewer_operations.h"

namespace brv {

namespace ai_tools {

// Measures the serialized JSON, so escaping and field names count as well as the text. A message
// of exactly the maximum size passes.
Status check_fits_control_frame(const ControlMessage& message) {
  if (control_message_to_json(message).size() > kMaxControlMessageSize) {
    return Error("control message exceeds max size", ErrorKind::kTooLarge);
  }
  return {};
}

}  // namespace ai_tools

namespace {

// Lets tools that finish without waiting share the awaitable return type. Their work is done while
// the argument is evaluated, before anything is awaited.
asio::awaitable<Result<AiToolOutput>> ready(Result<AiToolOutput> output) { co_return output; }

// One overload per tool, run after the common checks; a tool without one does not compile. Each
// returns the tool's awaitable, which holds its own copies of what it needs.
struct ToolDispatch {
  // These refer to locals of viewer_execute_ai_tool and are only used during the visit.
  const ViewerSession& session;
  const ViewerStatus& status;
  const AiToolOptions& options;

  using Op = asio::awaitable<Result<AiToolOutput>>;
  Op operator()(ai_tool::Status) const { return ready(ai_tools::status_tool(session, status)); }
  Op operator()(ai_tool::Screenshot r) const {
    return ai_tools::screenshot_tool(session, status, std::move(r), options);
  }
  Op operator()(ai_tool::UiTree) const { return ai_tools::ui_tree_tool(session); }
  Op operator()(ai_tool::SysInfo) const { return ai_tools::sys_info_tool(session); }
  Op operator()(ai_tool::Highlight r) const { return ready(ai_tools::highlight_tool(session, status, r)); }
  Op operator()(ai_tool::MoveCursor r) const { return ai_tools::move_cursor_tool(session, std::move(r)); }
  Op operator()(ai_tool::Click r) const { return ai_tools::click_tool(session, std::move(r)); }
  Op operator()(ai_tool::Drag r) const { return ai_tools::drag_tool(session, std::move(r)); }
  Op operator()(ai_tool::TypeText r) const { return ai_tools::type_text_tool(session, std::move(r)); }
  Op operator()(ai_tool::PressKey r) const { return ai_tools::press_key_tool(session, std::move(r)); }
  Op operator()(ai_tool::Scroll r) const { return ai_tools::scroll_tool(session, std::move(r)); }
  Op operator()(ai_tool::GetClipboard) const { return ai_tools::get_clipboard_tool(session); }
  Op operator()(ai_tool::SetClipboard r) const { return ai_tools::set_clipboard_tool(session, std::move(r)); }
  Op operator()(ai_tool::AskUser r) const { return ai_tools::ask_user_tool(session, std::move(r)); }
};

}  // namespace

// Copies the fields, picture included, because the outcome is const and stays with the caller.
AiToolResponse ai_tool_response_of(const Result<AiToolOutput>& outcome) {
  if (!outcome.ok()) return ai_tool_failure(outcome.error());
  AiToolResponse r;
  r.ok = true;
  r.message = outcome->message;
  r.data = outcome->data;
  r.image_png_base64 = outcome->image_png_base64;
  return r;
}

asio::awaitable<Result<AiToolOutput>> viewer_execute_ai_tool(ViewerSession session, AiToolRequest request,
                                                             AiToolOptions options) {
  // One snapshot serves the checks and the tool, so they agree with each other; later changes to
  // the session do not show in it.
  const ViewerStatus status = session_status_snapshot(session);
  // Comes before the refusals, so a caller can still ask for the state when the bridge is off or
  // nothing is connected.
  if (std::holds_alternative<ai_tool::Status>(request)) co_return ai_tools::status_tool(session, status);
  // Tested before the connection, so with both conditions unmet the caller hears about the mode
  // first.
  if (status.ai_mode == AiMode::kOff) co_return Error("AI bridge is currently Off in Brivantale", ErrorKind::kRefused);
  if (!std::holds_alternative<ViewerConnected>(status.phase)) {
    co_return Error("Not connected to a remote screen yet", ErrorKind::kRefused);
  }

  // Each tool's awaitable is bound to a local before it is awaited.
  auto op = std::visit(ToolDispatch{session, status, options}, std::move(request));
  // The ToolDispatch temporary is already gone here, which is why a tool must not keep references
  // to its members. An asio::awaitable can only be moved, hence the std::move.
  co_return co_await std::move(op);
}

}  // namespace brv
