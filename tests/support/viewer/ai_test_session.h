// Test support for the AI tool executor: a runtime, a manual clock and a viewer session driven by the
// test as a scripted host (it reads what the viewer queues and answers through the session's own
// host-message handling).
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "viewer/ai_tool_executor.h"
#include "viewer/viewer_host_messages.h"
#include "viewer/viewer_operations.h"
#include "viewer/viewer_session.h"

namespace brv::ai_test {

template <class T>
std::future<T> start_task(Runtime& rt, asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> f = promise->get_future();
  auto run = [](asio::awaitable<T> t, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
    p->set_value(co_await std::move(t));
  };
  asio::co_spawn(rt.make_strand(), run(std::move(task), promise), asio::detached);
  return f;
}

class AiSessionTest : public ::testing::Test {
 protected:
  ManualClock clock;
  Runtime rt{RuntimeOptions{2, 2}};
  NewViewerSession made = make_viewer_session(rt.executor(), "Desk", AiMode::kAutonomous, clock);
  ViewerSession& session = made.session;

  // Connected with the host's welcome values.
  void connect(PermissionLevel permission = PermissionLevel::kControl, AiMode mode = AiMode::kAutonomous,
               uint32_t width = 1920, uint32_t height = 1080) {
    session.update_state([&](ViewerState& s) {
      s.phase = ViewerConnected{};
      s.permission = permission;
      s.ai_mode = mode;
      s.width = width;
      s.height = height;
    });
  }

  template <class F>
  void edit_state(F f) {
    session.update_state(f);
  }

  void publish_frame(uint32_t width, uint32_t height, uint64_t captured_us = 7) {
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->captured_us = captured_us;
    frame->rgba.resize(size_t{width} * height * 4);
    for (size_t i = 0; i < frame->rgba.size(); ++i) frame->rgba[i] = static_cast<uint8_t>(i * 7 / 4);
    session.publish_frame(std::move(frame));
  }

  Result<AiToolOutput> run(AiToolRequest request) { return rt.block_on(viewer_execute_ai_tool(session, std::move(request))); }

  std::future<Result<AiToolOutput>> start(AiToolRequest request) {
    return start_task(rt, viewer_execute_ai_tool(session, std::move(request)));
  }

  // Waits (in real time, bounded) until `n` tasks sleep on the session clock.
  void await_sleepers(size_t n) { ASSERT_TRUE(clock.wait_for_sleepers(n)); }

  std::vector<ControlMessage> queued() {
    std::vector<ControlMessage> out;
    while (auto m = made.ends.control_rx.try_recv()) out.push_back(std::move(*m));
    return out;
  }

  void host_says(ControlMessage m) {
    viewer_apply_host_message(session.task_parts(), std::move(m), 0);
  }

  std::vector<PendingAiActionInfo> pending() { return session_status_snapshot(session).pending_actions; }
};

inline std::string message_of(const Result<AiToolOutput>& r) {
  return r.ok() ? r->message : "error: " + r.error().message();
}

}  // namespace brv::ai_test
