// The branches of viewer_execute_ai_tool, each run after the common start (the snapshot `status` has
// been taken, the AI mode is not Off and the session is connected). Used only by ai_tool_executor.cpp.
#pragma once

#include <map>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "ai_bridge/ai_tool_request.h"
#include "base/result.h"
#include "protocol/control_message.h"
#include "runtime/oneshot.h"
#include "viewer/ai_tool_executor.h"
#include "viewer/viewer_operations.h"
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

// Files a one-shot reply under a new id in one of the pending-reply maps, queues the request built for
// that id, and waits for the answer. The entry is removed on time-out so a late answer is dropped.
template <class T, class MakeRequest>
asio::awaitable<Result<T>> ask_host(ViewerSession session, std::map<uint64_t, typename Oneshot<T>::Sender> PendingReplies::*table,
                                    MakeRequest make_request, Clock::duration limit, const char* timeout_text) {
  const uint64_t id = session.next_id();
  auto [tx, rx] = oneshot<T>(co_await asio::this_coro::executor);
  session.add_pending_reply(table, id, std::move(tx));
  viewer_send_control(session, make_request(id));  // a closed queue ends the wait by time-out
  Result<T> reply = co_await rx.recv_for(limit, session.clock());
  if (reply.ok()) co_return reply;
  if (reply.error().is(ErrorKind::kTimeout)) {
    (void)session.take_pending_reply(table, id);
    co_return Error(timeout_text, ErrorKind::kTimeout);
  }
  co_return Error("channel closed", ErrorKind::kClosed);
}

// "control message exceeds max size" when the message's JSON would not fit in one control frame.
Status check_fits_control_frame(const ControlMessage& message);

}  // namespace brv::ai_tools
