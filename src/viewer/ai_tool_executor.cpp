#include "viewer/ai_tool_executor.h"

#include <type_traits>

#include "protocol/framing.h"
#include "viewer/ai_tools_internal.h"
#include "viewer/viewer_operations.h"

namespace brv {

namespace ai_tools {

Status check_fits_control_frame(const ControlMessage& message) {
  if (control_message_to_json(message).size() > kMaxControlMessageSize) {
    return Error("control message exceeds max size", ErrorKind::kTooLarge);
  }
  return {};
}

}  // namespace ai_tools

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
  const ViewerStatus status = session_status_snapshot(session);
  if (std::holds_alternative<ai_tool::Status>(request)) co_return ai_tools::status_tool(session, status);
  if (status.ai_mode == AiMode::kOff) co_return Error("AI bridge is currently Off in Brivantale", ErrorKind::kRefused);
  if (!std::holds_alternative<ViewerConnected>(status.phase)) {
    co_return Error("Not connected to a remote screen yet", ErrorKind::kRefused);
  }

  // One branch per tool. Each branch's awaitable is bound to a local before it is awaited.
  switch (request.index()) {
    case 1: {
      auto op = ai_tools::screenshot_tool(session, status, std::get<ai_tool::Screenshot>(request), options);
      co_return co_await std::move(op);
    }
    case 2: {
      auto op = ai_tools::ui_tree_tool(session);
      co_return co_await std::move(op);
    }
    case 3: {
      auto op = ai_tools::sys_info_tool(session);
      co_return co_await std::move(op);
    }
    case 4: co_return ai_tools::highlight_tool(session, status, std::get<ai_tool::Highlight>(request));
    case 5: {
      auto op = ai_tools::move_cursor_tool(session, std::get<ai_tool::MoveCursor>(std::move(request)));
      co_return co_await std::move(op);
    }
    case 6: {
      auto op = ai_tools::click_tool(session, std::get<ai_tool::Click>(std::move(request)));
      co_return co_await std::move(op);
    }
    case 7: {
      auto op = ai_tools::drag_tool(session, std::get<ai_tool::Drag>(std::move(request)));
      co_return co_await std::move(op);
    }
    case 8: {
      auto op = ai_tools::type_text_tool(session, std::get<ai_tool::TypeText>(std::move(request)));
      co_return co_await std::move(op);
    }
    case 9: {
      auto op = ai_tools::press_key_tool(session, std::get<ai_tool::PressKey>(std::move(request)));
      co_return co_await std::move(op);
    }
    case 10: {
      auto op = ai_tools::scroll_tool(session, std::get<ai_tool::Scroll>(std::move(request)));
      co_return co_await std::move(op);
    }
    case 11: {
      auto op = ai_tools::get_clipboard_tool(session);
      co_return co_await std::move(op);
    }
    case 12: {
      auto op = ai_tools::set_clipboard_tool(session, std::get<ai_tool::SetClipboard>(std::move(request)));
      co_return co_await std::move(op);
    }
    case 13: {
      auto op = ai_tools::ask_user_tool(session, std::get<ai_tool::AskUser>(std::move(request)));
      co_return co_await std::move(op);
    }
    default: break;
  }
  co_return Error("unknown AI tool");  // unreachable: every alternative has a branch
}

}  // namespace brv
