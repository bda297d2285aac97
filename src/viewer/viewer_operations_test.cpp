// The synchronous operations on a session built directly (no task, no network), with a manual clock.
#include "viewer/viewer_operations.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace brv {
namespace {

using namespace std::chrono_literals;

// Works on a session with no task behind it, so the test itself holds the far ends of the control
// queue and the shutdown signal. The runtime and the clock are declared before the session because
// it is built with both; later clock_.set calls change the time the session sees.
class ViewerOperationsTest : public ::testing::Test {
 protected:
  // Files a pending action with `id` and returns the receiving end of its answer.
  Oneshot<bool>::Receiver add_action(uint64_t id, std::string description = "Click at (1, 2)") {
    // The sender travels into the pending list with the action, and the receiver goes to the test.
    // It is moved explicitly because structured bindings are not moved implicitly on return.
    auto [tx, rx] = oneshot<bool>(rt_.executor());
    s().add_pending_action(
        PendingAiAction{NormalizedPoint{0.25, 0.5}, "agent", std::move(description), id, std::move(tx)});
    return std::move(rx);
  }
  // Goes through the snapshot, so it checks list order as a caller of the public operations would
  // see it.
  std::vector<uint64_t> pending_ids() {
    std::vector<uint64_t> ids;
    for (const PendingAiActionInfo& a : session_status_snapshot(s()).pending_actions) ids.push_back(a.id);
    return ids;
  }
  // Messages queued for the host so far.
  std::vector<ControlMessage> queued() {
    // Reading empties the queue, so a second call returns only what was sent since the first. The
    // freeze test relies on this to count messages per freeze.
    std::vector<ControlMessage> out;
    while (auto m = made_.ends.control_rx.try_recv()) out.push_back(std::move(*m));
    return out;
  }
  // Sets only the fallback size; a published frame still takes precedence when points are
  // normalised.
  void set_state_size(uint32_t w, uint32_t h) {
    s().update_state([&](ViewerState& st) {
      st.width = w;
      st.height = h;
    });
  }
  void publish_frame(uint32_t w, uint32_t h, uint8_t fill) {
    // Four bytes per pixel, so 16 x 16 needs 1024 bytes. Widening w first makes the whole product
    // size_t arithmetic.
    auto frame = std::make_shared<const VideoFrame>(
        VideoFrame{std::vector<uint8_t>(size_t{w} * h * 4, fill), w, h, 77});
    s().publish_frame(std::move(frame));
  }
  // The const reference is enough for every operation here, since they change what the handle
  // shares and not the handle.
  const ViewerSession& s() { return made_.session; }

  Runtime rt_{RuntimeOptions{.workers = 2, .blocking_threads = 1}};
  ManualClock clock_;
  NewViewerSession made_ = make_viewer_session(rt_.executor(), "Ana's computer", AiMode::kSupervised, clock_);
};

TEST_F(ViewerOperationsTest, FreshSessionHoldsTheInitialValues) {
  ViewerStatus st = session_status_snapshot(s());
  EXPECT_EQ(st.phase, ViewerPhase(ViewerConnecting{}));
  EXPECT_EQ(st.host_label, "Ana's computer");
  EXPECT_EQ(st.sas_code, "");
  EXPECT_EQ(st.path, ConnectionPathInfo{});
  EXPECT_EQ(st.width, 0u);
  EXPECT_EQ(st.height, 0u);
  EXPECT_EQ(st.permission, PermissionLevel::kViewOnly);
  EXPECT_FALSE(st.ai_paused);
  EXPECT_FALSE(st.privacy_paused);
  EXPECT_FALSE(st.codec);
  EXPECT_FALSE(st.sysinfo);
  EXPECT_FALSE(st.last_rejection);
  EXPECT_EQ(st.ai_mode, AiMode::kSupervised);
  EXPECT_EQ(st.frames_received, 0u);
  EXPECT_TRUE(st.pending_actions.empty());
  EXPECT_EQ(viewer_latest_frame(s()), nullptr);
  // Calling next_id uses up an id, so these two checks also show that nothing during set-up or the
  // snapshot took one.
  EXPECT_EQ(s().next_id(), 1u) << "ids start at 1";
  EXPECT_EQ(s().next_id(), 2u);
}

// Writes through one handle and reads through the other, in both directions, to show that copying
// a session copies no state.
TEST_F(ViewerOperationsTest, ClonesShareStateFrameActionsAndIds) {
  ViewerSession clone = s();
  viewer_set_ai_cursor(clone, 0.1, 0.2, "bot");
  publish_frame(16, 16, 9);
  // The clone hands out id 1, so the original must continue with 2 at the end of the test;
  // separate counters would give 1 again.
  auto rx = add_action(clone.next_id());
  ViewerStatus st = session_status_snapshot(s());
  ASSERT_TRUE(st.ai_cursor);
  EXPECT_EQ(st.ai_cursor->label, "bot");
  EXPECT_EQ(viewer_latest_frame(clone), viewer_latest_frame(s()));
  ASSERT_EQ(st.pending_actions.size(), 1u);
  EXPECT_EQ(st.pending_actions[0], (PendingAiActionInfo{NormalizedPoint{0.25, 0.5}, "agent", "Click at (1, 2)", 1}));
  EXPECT_EQ(s().next_id(), 2u);
}

TEST_F(ViewerOperationsTest, ApproveAndRejectAnswerTheFirstMatchOnly) {
  auto rx7 = add_action(7);
  auto rx9 = add_action(9);
  // Id 9 is second in the list, so answering whichever action comes first would wrongly release 7.
  viewer_approve_ai_action(s(), 9);
  auto answer9 = rx9.try_recv();
  ASSERT_TRUE(answer9 && answer9->ok());
  EXPECT_TRUE(**answer9);
  EXPECT_EQ(pending_ids(), std::vector<uint64_t>{7});
  viewer_approve_ai_action(s(), 9);  // no longer pending: nothing
  viewer_reject_ai_action(s(), 8);
  // An empty result means no answer yet and a sender still alive; a destroyed sender would yield a
  // closed error instead.
  EXPECT_FALSE(rx7.try_recv()) << "7 still waits";
  viewer_reject_ai_action(s(), 7);
  auto answer7 = rx7.try_recv();
  ASSERT_TRUE(answer7 && answer7->ok());
  EXPECT_FALSE(**answer7);
  EXPECT_TRUE(pending_ids().empty());
}

// All four modes run against the same session, each with two waiting actions, to show that
// rejection covers the whole list and not just its head.
TEST_F(ViewerOperationsTest, ModeChangesRejectWaitersOnlyForOffAndCopilot) {
  struct Case {
    AiMode mode;
    bool rejects;
  };
  for (Case c : {Case{AiMode::kSupervised, false}, Case{AiMode::kAutonomous, false}, Case{AiMode::kCopilot, true},
                 Case{AiMode::kOff, true}}) {
    SCOPED_TRACE(ai_mode_json_name(c.mode));
    auto a = add_action(1);
    auto b = add_action(2);
    viewer_set_ai_mode(s(), c.mode);
    EXPECT_EQ(session_status_snapshot(s()).ai_mode, c.mode);
    if (c.rejects) {
      for (auto* rx : {&a, &b}) {
        auto answer = rx->try_recv();
        ASSERT_TRUE(answer && answer->ok());
        EXPECT_FALSE(**answer);
      }
      EXPECT_TRUE(pending_ids().empty());
    } else {
      EXPECT_FALSE(a.try_recv());
      EXPECT_EQ(pending_ids(), (std::vector<uint64_t>{1, 2}));
      // Clears the two survivors so the next mode starts with an empty list; ids 1 and 2 are used
      // again there.
      viewer_reject_all_ai_actions(s());
    }
    EXPECT_TRUE(queued().empty()) << "a mode change sends nothing";
  }
}

TEST_F(ViewerOperationsTest, FreezeSetsCopilotRejectsAndQueuesOneReleaseAll) {
  // Even with nothing to reject, the release message must go out.
  viewer_freeze_ai(s());  // nothing pending
  EXPECT_EQ(session_status_snapshot(s()).ai_mode, AiMode::kCopilot);
  EXPECT_EQ(queued(), std::vector<ControlMessage>{msg::ReleaseAll{}});

  // Leaves Copilot first, so the second freeze has a mode to change as well as an action to
  // reject.
  viewer_set_ai_mode(s(), AiMode::kAutonomous);
  auto rx = add_action(4);
  viewer_freeze_ai(s());
  auto answer = rx.try_recv();
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_FALSE(**answer);
  // The earlier check drained the queue, so this sees only the second freeze and would reveal a
  // doubled or absent message.
  EXPECT_EQ(queued(), std::vector<ControlMessage>{msg::ReleaseAll{}});
}

TEST_F(ViewerOperationsTest, DisconnectFiresShutdownOnceAndRejectsEveryTime) {
  auto first = add_action(1);
  viewer_disconnect(s());
  auto fired = made_.ends.shutdown_rx.try_recv();
  // A dropped sender would also make the receiver ready, but with an error; ok() tells the two
  // apart.
  ASSERT_TRUE(fired && fired->ok()) << "fired, not dropped";
  ASSERT_TRUE(first.try_recv());
  // Filed after the shutdown signal was used up, so the second disconnect has only the rejection
  // left to do.
  auto second = add_action(2);
  viewer_disconnect(s());
  auto answer = second.try_recv();
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_FALSE(**answer);
  EXPECT_TRUE(pending_ids().empty());
}

TEST_F(ViewerOperationsTest, DroppingTheLastHandleDropsTheShutdownSender) {
  // Moved out of the fixture, whose own handle would otherwise keep the shutdown sender alive to
  // the end of the test.
  std::optional<ViewerSession> handle(std::move(made_.session));
  std::optional<ViewerSession> clone(*handle);
  handle.reset();
  EXPECT_FALSE(made_.ends.shutdown_rx.try_recv()) << "a clone still holds the slot";
  clone.reset();
  auto outcome = made_.ends.shutdown_rx.try_recv();
  ASSERT_TRUE(outcome);
  // With the last handle gone the receiver gets a closed error, which differs from the value sent
  // by a real disconnect.
  EXPECT_TRUE(!outcome->ok() && outcome->error().is(ErrorKind::kClosed));
}

TEST_F(ViewerOperationsTest, SendAfterTheQueueClosedIsDroppedQuietly) {
  viewer_send_control(s(), msg::RequestKeyframe{});
  // Closing refuses new messages but leaves the one already queued readable, which is why the
  // keyframe request is still found below.
  made_.ends.control_rx.close();
  viewer_send_control(s(), msg::ReleaseAll{});
  // Its release message is lost like the one before; the call must still return normally.
  viewer_freeze_ai(s());
  EXPECT_EQ(queued(), std::vector<ControlMessage>{msg::RequestKeyframe{}});
}

TEST_F(ViewerOperationsTest, NormalisesAgainstFrameThenWelcomeSize) {
  struct Case {
    const char* name;
    uint32_t frame_w, frame_h;  // 0: no frame
    uint32_t state_w, state_h;
    double x, y;
    bool normalized;
    NormalizedPoint want;
  };
  // Half a pixel is added before dividing: 639.5 on 1280 gives 640 / 1280 = 0.5, and 179.5 on 720
  // gives 180 / 720 = 0.25. With size 0 taken as 1, x = 0 gives 0.5 and y = 960 is clamped to 1.
  const Case cases[] = {
      // A pixel goes as its centre, so the host's mapping lands on that pixel, the last one included.
      {"frame size", 1920, 1080, 1280, 720, 959.5, 539.5, false, {0.5, 0.5}},
      {"first and last pixel", 1920, 1080, 0, 0, 0, 1079, false, {0.5 / 1920, 1079.5 / 1080}},
      {"one past the last", 1920, 1080, 0, 0, 1920, 1080, false, {1.0, 1.0}},
      {"welcome size without a frame", 0, 0, 1280, 720, 639.5, 179.5, false, {0.5, 0.25}},
      {"0x0 counts as 1x1", 0, 0, 0, 0, 0, 960, false, {0.5, 1.0}},
      {"negative pixels clamp", 1920, 1080, 0, 0, -5, 2000, false, {0.0, 1.0}},
      {"normalised values clamp", 1920, 1080, 0, 0, 1.5, -0.2, true, {1.0, 0.0}},
      {"normalised values stay", 0, 0, 0, 0, 0.3, 0.7, true, {0.3, 0.7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_state_size(c.state_w, c.state_h);
    // The session is shared by all cases, so the previous frame has to be removed; otherwise the
    // cases without a frame would be measured against 1920 x 1080 and not the state size.
    s().publish_frame(nullptr);
    if (c.frame_w) publish_frame(c.frame_w, c.frame_h, 0);
    NormalizedPoint p = viewer_to_normalized(s(), c.x, c.y, c.normalized);
    EXPECT_DOUBLE_EQ(p.first, c.want.first);
    EXPECT_DOUBLE_EQ(p.second, c.want.second);
  }
}

TEST_F(ViewerOperationsTest, SnapshotDropsExpiredAnnotationsAndOldCursorWithoutTouchingState) {
  // Every expiry and step is an offset from this instant, so the start value of the manual clock
  // does not matter.
  const Clock::time_point t0 = clock_.now();
  s().update_state([t0](ViewerState& st) {
    Annotation a;
    a.id = 1;
    // The annotation is copied into the list, so the same local can be given id 2 and added again.
    st.annotations.push_back({a, t0 + 1s});
    a.id = 2;
    st.annotations.push_back({a, t0 + 2s});
  });
  viewer_set_ai_cursor(s(), 0.5, 0.5, "AI");

  struct Step {
    Clock::duration at;
    std::vector<uint64_t> annotations;
    bool cursor;
  };
  // Covers both sides of each limit. The limits differ: an annotation goes at the moment of its
  // expiry, while the cursor survives its full five seconds and goes only after them.
  const Step steps[] = {
      {0s, {1, 2}, true},
      {999ms, {1, 2}, true},
      {1s, {2}, true},  // expiry equal to now: gone
      {5s, {}, true},            // cursor aged exactly 5 s stays
      {5001ms, {}, false},
  };
  for (const Step& step : steps) {
    // Set from t0 and not advanced, so the steps do not add up.
    clock_.set(t0 + step.at);
    ViewerStatus st = session_status_snapshot(s());
    std::vector<uint64_t> ids;
    for (const ViewerAnnotation& a : st.annotations) ids.push_back(a.annotation.id);
    EXPECT_EQ(ids, step.annotations) << (step.at / 1ms) << " ms";
    EXPECT_EQ(st.ai_cursor.has_value(), step.cursor) << (step.at / 1ms) << " ms";
  }
  // By now the last snapshot showed neither annotations nor cursor, yet the state holds all of
  // them: filtering touched only the copy.
  s().read_state([](const ViewerState& st) {
    EXPECT_EQ(st.annotations.size(), 2u) << "the snapshot does not change the state";
    EXPECT_TRUE(st.ai_cursor);
  });
}

TEST_F(ViewerOperationsTest, LatestFrameCopyIsNotChangedByLaterFrames) {
  publish_frame(16, 16, 1);
  // Holding this pointer keeps the first frame alive after the next publish replaces it in the
  // session.
  std::shared_ptr<const VideoFrame> first = viewer_latest_frame(s());
  publish_frame(32, 16, 2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width, 16u);
  EXPECT_EQ(first->rgba[0], 1);
  EXPECT_EQ(viewer_latest_frame(s())->width, 32u);
}

// Operations from several threads at once while a writer keeps publishing frames and state.
TEST_F(ViewerOperationsTest, ConcurrentUseHandsOutDistinctIds) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The fill value wraps from 255 to 0, which is harmless because nothing here reads the pixels.
    for (uint8_t i = 0; !stop.load(); ++i) {
      publish_frame(16, 16, i);
      s().update_state([](ViewerState& st) { ++st.frames_received; });
    }
  });
  // Sized before the threads start and never resized, so each thread can safely keep a reference
  // to its own vector.
  std::vector<std::vector<uint64_t>> ids(4);
  std::vector<std::thread> users;
  for (auto& mine : ids) {
    // Each thread gets its own copy of the handle, so the test also covers sharing between clones.
    users.emplace_back([&, session = s()] {
      for (int i = 0; i < 500; ++i) {
        mine.push_back(session.next_id());
        (void)viewer_to_normalized(session, 8, 8, false);
        (void)session_status_snapshot(session);
        (void)viewer_latest_frame(session);
        viewer_set_ai_cursor(session, 0.5, 0.5, "AI");
      }
    });
  }
  // The users are joined before the writer is told to stop, so frames and state keep changing for
  // as long as they run.
  for (auto& t : users) t.join();
  stop = true;
  writer.join();
  std::set<uint64_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // Four threads with 500 ids each make 2000. The set removes duplicates, so 2000 entries between
  // 1 and 2000 mean that each number was handed out exactly once.
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), 2000u);
}

}  // namespace
}  // namespace brv
