// The branches of viewer_execute_ai_tool, each run after the common start (the snapshot `status` has
// been taken, the AI mode is not Off and the session is connected). Used only by ai_tool_executor.cpp.
#pragma once

#include <asio/awaitable.hpp>

#include "ai_bridge/ai_tool_request.h"
#include "base/result.h"
#include "protocol/control_message.h"
#include "viewer/ai_tool_executor.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_state.h"

namespace brv::ai_tools {

AiToolOutput status_tool(const ViewerSession& session, const ViewerStatus& status);

asio::awaitable<Result<AiToolOutput>> screenshot_tool(ViewerSession session, ViewerStatus status,
                                                      ai_tool::Screenshot request, AiToolOptions options);
asio::awaitable<Result<AiToolOutput>> ui_tree_tool(ViewerSession session);
asio::awaitable<Result<AiToolOutput>> sys_info_tool(ViewerSession session);
asio::awaitable<Result<AiToolOutput>> get_clipboard_tool(ViewerSession session);
asio::awaitable<Result<AiToolOutput>> ask_user_tool(ViewerSession session, ai_tool::AskUser request);

Result<AiToolOutput> highlight_tool(const ViewerSession& session, const ViewerStatus& status,
                                    const ai_tool::Highlight& request);
asio::awaitable<Result<AiToolOutput>> move_cursor_tool(ViewerSession session, ai_tool::MoveCursor request);
asio::awaitable<Result<AiToolOutput>> click_tool(ViewerSession session, ai_tool::Click request);
asio::awaitable<Result<AiToolOutput>> drag_tool(ViewerSession session, ai_tool::Drag request);
asio::awaitable<Result<AiToolOutput>> type_text_tool(ViewerSession session, ai_tool::TypeText request);
asio::awaitable<Result<AiToolOutput>> press_key_tool(ViewerSession session, ai_tool::PressKey request);
asio::awaitable<Result<AiToolOutput>> scroll_tool(ViewerSession session, ai_tool::Scroll request);
asio::awaitable<Result<AiToolOutput>> set_clipboard_tool(ViewerSession session, ai_tool::SetClipboard request);

// "control message exceeds max size" when the message's JSON would not fit in one control frame.
Status check_fits_control_frame(const ControlMessage& message);

}  // namespace brv::ai_tools
