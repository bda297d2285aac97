/*
 * Checks when the gate lets an AI action through, which refusal it gives otherwise, and how a
 * waiting action ends. Outside Supervised mode the gate is run to its end on the spot. In
 * Supervised mode it runs in the background: the test waits until it sleeps, then approves,
 * rejects, moves the clock, changes the mode or disconnects, and reads the result from a future.
 * The last test calls the recheck step directly, to cover a mode switch that came before the entry
 * was added.
 */
#include "viewer/ai_gate.h"

#include "viewer/ai_test_session.h"

namespace brv {
namespace {

using ai_test::AiSessionTest;
using ai_test::start_task;

constexpr const char* kCopilotText =
    "AI is in Copilot mode (read + highlight only); switch to Supervised or Auto to allow clicks/typing";

class AiGateTest : public AiSessionTest {
 protected:
  // Only for calls that end without an approval: in Supervised mode this thread would be blocked
  // here and could neither answer the entry nor move the clock.
  Status gate_now(const std::string& description = "Click at (1, 2)") {
    return rt.block_on(viewer_check_ai_action_allowed(session, NormalizedPoint{0.5, 0.5}, description, "Bot"));
  }
  std::future<Status> gate_later(const std::string& description) {
    return start_task(rt, viewer_check_ai_action_allowed(session, NormalizedPoint{0.25, 0.75}, description, "Bot"));
  }
};

TEST_F(AiGateTest, RefusalsInOrderOfPausesPermissionAndMode) {
  struct Case {
    bool privacy;
    bool ai_pause;
    PermissionLevel permission;
    AiMode mode;
    std::string text;  // empty: allowed
  };
  // Where several reasons hold at once, the first in the order privacy pause, AI pause,
  // permission, mode is the one reported: View only with the mode Off still names the permission.
  const Case cases[] = {
      {true, true, PermissionLevel::kControl, AiMode::kAutonomous, "Host paused screen sharing for privacy"},
      {false, true, PermissionLevel::kGuide, AiMode::kAutonomous, "Host paused AI actions"},
      {false, false, PermissionLevel::kGuide, AiMode::kAutonomous,
       "Host has not granted Full control (current permission: Guide)"},
      {false, false, PermissionLevel::kViewOnly, AiMode::kOff,
       "Host has not granted Full control (current permission: View only)"},
      {false, false, PermissionLevel::kControl, AiMode::kOff, "AI bridge is Off on the helper side"},
      {false, false, PermissionLevel::kControl, AiMode::kCopilot, kCopilotText},
      {true, false, PermissionLevel::kViewOnly, AiMode::kCopilot, "Host paused screen sharing for privacy"},
      {false, false, PermissionLevel::kControl, AiMode::kAutonomous, ""},
  };
  for (const Case& c : cases) {
    connect(c.permission, c.mode);
    edit_state([&](ViewerState& s) {
      s.privacy_paused = c.privacy;
      s.ai_paused = c.ai_pause;
    });
    Status st = gate_now();
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.text);
    if (!st.ok()) {
      EXPECT_EQ(st.error().chain().size(), 1u);
    }
    EXPECT_TRUE(pending().empty());
  }
  EXPECT_EQ(session.next_id(), 1u);  // no id taken outside Supervised mode
}

TEST_F(AiGateTest, SupervisedApprovalRejectionAndTimeout) {
  connect(PermissionLevel::kControl, AiMode::kSupervised);

  auto approved = gate_later("Click at (640, 360)");
  // Once the gate sleeps on its time-out, its entry is in the list and can be answered.
  await_sleepers(1);
  auto list = pending();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (PendingAiActionInfo{NormalizedPoint{0.25, 0.75}, "Bot", "Click at (640, 360)", 1}));
  clock.advance(std::chrono::seconds(2));
  viewer_approve_ai_action(session, list[0].id);
  EXPECT_TRUE(approved.get().ok());
  EXPECT_TRUE(pending().empty());

  auto rejected = gate_later("Type 12 characters");
  await_sleepers(1);
  viewer_reject_ai_action(session, pending().at(0).id);
  EXPECT_EQ(rejected.get().error().message(), "Helper rejected AI action: Type 12 characters");

  auto timed_out = gate_later("Press Enter");
  await_sleepers(1);
  const uint64_t id = pending().at(0).id;
  clock.advance(std::chrono::seconds(59));
  // The 20 ms of real time only give the task a chance to end too early; the limit itself runs on
  // the session's clock, 59 + 1 = 60 seconds.
  EXPECT_EQ(timed_out.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(timed_out.get().error().message(), "Helper approval timed out for AI action: Press Enter");
  EXPECT_TRUE(pending().empty());
  viewer_approve_ai_action(session, id);  // too late: nothing happens
  EXPECT_TRUE(pending().empty());
}

TEST_F(AiGateTest, ModeChangesWhileWaiting) {
  connect(PermissionLevel::kControl, AiMode::kSupervised);
  auto first = gate_later("first");
  await_sleepers(1);
  // Started only once the first is waiting, so that index 1 in the list is surely this action.
  auto second = gate_later("second");
  await_sleepers(2);
  ASSERT_EQ(pending().size(), 2u);

  viewer_approve_ai_action(session, pending().at(1).id);  // the second only
  EXPECT_TRUE(second.get().ok());
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

  viewer_set_ai_mode(session, AiMode::kAutonomous);  // keeps waiting
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  viewer_set_ai_mode(session, AiMode::kCopilot);
  EXPECT_EQ(first.get().error().message(), "Helper rejected AI action: first");

  // In Copilot mode the gate would refuse at once, so Supervised has to be back before a call can
  // wait.
  viewer_set_ai_mode(session, AiMode::kSupervised);
  auto frozen = gate_later("third");
  await_sleepers(1);
  viewer_freeze_ai(session);
  EXPECT_EQ(frozen.get().error().message(), "Helper rejected AI action: third");

  viewer_set_ai_mode(session, AiMode::kSupervised);
  auto left = gate_later("fourth");
  await_sleepers(1);
  // The rejection text below shows that the entry was answered with a no; a responder merely
  // dropped would give the time-out text.
  viewer_disconnect(session);
  EXPECT_EQ(left.get().error().message(), "Helper rejected AI action: fourth");
}

TEST_F(AiGateTest, ModeSwitchedBeforeTheEntryWasAddedStillRejects) {
  // The switch's reject-all ran before the append: the entry sits in a list that nobody will answer.
  connect(PermissionLevel::kControl, AiMode::kSupervised);
  // The entry is put in the list by hand, without running the gate, so the test decides when the
  // mode changes relative to the append.
  auto [tx, rx] = oneshot<bool>(rt.executor());
  session.add_pending_action(PendingAiAction{std::nullopt, "Bot", "late", 9, std::move(tx)});
  EXPECT_TRUE(viewer_ai_gate_recheck_mode(session, 9, "late").ok());  // still Supervised: keeps waiting
  // Writes the mode straight into the state instead of calling viewer_set_ai_mode, so no
  // reject-all runs and the recheck alone has to take the entry out.
  edit_state([](ViewerState& s) { s.ai_mode = AiMode::kCopilot; });
  EXPECT_EQ(viewer_ai_gate_recheck_mode(session, 9, "late").error().message(), "Helper rejected AI action: late");
  EXPECT_TRUE(pending().empty());
}

}  // namespace
}  // namespace brv
