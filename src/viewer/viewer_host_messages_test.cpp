// The session loop's handling of host messages, on a session built directly (no network).
#include "viewer/viewer_host_messages.h"

#include <gtest/gtest.h>

#include "protocol/peer_text_limits.h"
#include "runtime/runtime.h"
#include "viewer/viewer_operations.h"

namespace brv {
namespace {

// Feeds messages straight into viewer_apply_host_message on the test's own thread, so every effect
// is visible as soon as apply returns. The runtime must be declared before the session, which is
// built on its executor, and the session before the parts taken from it.
class ViewerHostMessagesTest : public ::testing::Test {
 protected:
  // The default time matters only for pongs, since no other branch reads it.
  void apply(ControlMessage m, uint64_t now = 1'000'000'000) {
    viewer_apply_host_message(shares_, std::move(m), now);
  }
  // Takes a fresh snapshot on each call, so a status kept from before an apply does not follow
  // later changes.
  ViewerStatus status() { return session_status_snapshot(made_.session); }
  // Plays the part of a waiting request: the sender goes into the chosen table under `id` and the
  // caller keeps the receiver. T has to be named by the caller because it cannot be deduced from
  // the nested Oneshot types.
  template <class T>
  typename Oneshot<T>::Receiver file(std::map<uint64_t, typename Oneshot<T>::Sender> PendingReplies::*table,
                                     uint64_t id) {
    auto [tx, rx] = oneshot<T>(rt_.executor());
    made_.session.add_pending_reply(table, id, std::move(tx));
    // The explicit move is needed because a structured binding is not moved implicitly on return.
    return std::move(rx);
  }

  Runtime rt_{RuntimeOptions{.workers = 1, .blocking_threads = 1}};
  NewViewerSession made_ = make_viewer_session(rt_.executor(), "", AiMode::kAutonomous);
  ViewerSessionParts shares_ = made_.session.task_parts();
};

// The second permission message checks that flags are overwritten in both directions; a handler
// that only ever set them would leave ai_paused true.
TEST_F(ViewerHostMessagesTest, PermissionChangeAndRejectionLandInTheState) {
  apply(msg::PermissionChanged{PermissionLevel::kGuide, true, true});
  apply(msg::ActionRejected{"Host paused AI actions"});
  ViewerStatus st = status();
  EXPECT_EQ(st.permission, PermissionLevel::kGuide);
  EXPECT_TRUE(st.ai_paused);
  EXPECT_TRUE(st.privacy_paused);
  EXPECT_EQ(st.last_rejection, "Host paused AI actions");
  apply(msg::PermissionChanged{PermissionLevel::kControl, false, false});
  EXPECT_EQ(status().permission, PermissionLevel::kControl);
  EXPECT_FALSE(status().ai_paused);
}

TEST_F(ViewerHostMessagesTest, RepliesReachTheirWaitersAndUnknownIdsAreDropped) {
  auto tree_rx = file<UiTree>(&PendingReplies::ui_tree, 3);
  auto info_rx = file<SysInfo>(&PendingReplies::sysinfo, 4);
  auto clip_rx = file<std::optional<std::string>>(&PendingReplies::clipboard, 5);
  auto ask_rx = file<AskUserAnswer>(&PendingReplies::ask_user, 6);
  // This receiver is destroyed on the next line, before its reply arrives. The send for id 7 then
  // reaches nobody, and its failure must be harmless.
  auto gone_rx = file<std::optional<std::string>>(&PendingReplies::clipboard, 7);
  { auto dropped = std::move(gone_rx); }  // the waiter gave up

  UiTree tree;
  tree.screen_width = 1280;
  SysInfo info;
  info.os = "linux";
  // Sent while id 3 is still waiting, so a handler that answered any waiter in the table would use
  // up the one meant for the next message.
  apply(msg::UiTreeResult{99, tree});  // nobody waits
  apply(msg::UiTreeResult{3, tree});
  apply(msg::SysInfoResult{4, info});
  apply(msg::ClipboardResult{5, std::string("héllo")});
  apply(msg::ClipboardResult{7, std::nullopt});
  apply(msg::AskUserReply{6, true, std::string("done it")});

  // No waiting is needed because the replies were sent inside apply. The first test asks whether
  // anything arrived, ok() whether it is a value and not a closed channel.
  auto t = tree_rx.try_recv();
  ASSERT_TRUE(t && t->ok());
  EXPECT_EQ((*t)->screen_width, 1280u);
  auto i = info_rx.try_recv();
  ASSERT_TRUE(i && i->ok());
  EXPECT_EQ((*i)->os, "linux");
  auto c = clip_rx.try_recv();
  ASSERT_TRUE(c && c->ok());
  // The two dereferences remove the received-yet and the result layers; what remains is the
  // optional text itself, which may legitimately be empty of a value.
  EXPECT_EQ(**c, std::optional<std::string>("héllo"));
  auto a = ask_rx.try_recv();
  ASSERT_TRUE(a && a->ok());
  EXPECT_EQ(**a, (AskUserAnswer{true, std::string("done it")}));

  // Checks removal for all four kinds, including clipboard id 7, whose waiter had gone before the
  // answer came.
  made_.session.with_pending_replies([](const PendingReplies& t) {
    EXPECT_TRUE(t.ui_tree.empty() && t.sysinfo.empty() && t.clipboard.empty() && t.ask_user.empty());
  });
}

// Id 42 was never filed, so only the state half of the system-info branch has a visible effect.
TEST_F(ViewerHostMessagesTest, SysInfoForAnUnknownIdStillUpdatesTheState) {
  SysInfo info;
  info.host_label = "Desk";
  apply(msg::SysInfoResult{42, info});
  ASSERT_TRUE(status().sysinfo);
  EXPECT_EQ(status().sysinfo->host_label, "Desk");
}

TEST_F(ViewerHostMessagesTest, AuditKeepsTheLatestHundredOldestFirst) {
  // Entries 1 to 100 fill the ring and each of the next 50 pushes out one, so 51 becomes the
  // oldest and 150 the newest.
  for (uint64_t i = 1; i <= 150; ++i) apply(msg::Audit{AuditEntry{i, Actor::human("h"), "step", false}});
  std::vector<AuditEntry> audit = status().recent_audit;
  ASSERT_EQ(audit.size(), 100u);
  EXPECT_EQ(audit.front().ts_us, 51u);
  EXPECT_EQ(audit.back().ts_us, 150u);
}

// Covers both the cutting of oversized texts and the cost of a full ring: dropping the oldest
// entry must neither copy nor shift the others.
TEST_F(ViewerHostMessagesTest, AuditFromTheHostIsCutAndAFullRingMovesNoOtherEntry) {
  const std::string huge(4'000'000, 's');
  apply(msg::Audit{AuditEntry{1, Actor::human(huge), huge, false}});
  ViewerStatus st = status();
  ASSERT_EQ(st.recent_audit.size(), 1u);
  // The text is made of one-byte letters, so a limit counted in characters can be compared with a
  // substring counted in bytes.
  EXPECT_EQ(st.recent_audit[0].summary, huge.substr(0, kMaxAuditSummaryChars));
  EXPECT_EQ(std::get<HumanActor>(st.recent_audit[0].actor.v).name, huge.substr(0, kMaxActorNameChars));

  // Long enough to own a heap block each: a copied entry would show a new text address, and an
  // entry shifted down the ring a new entry address.
  for (uint64_t i = 2; i <= 100; ++i) apply(msg::Audit{AuditEntry{i, Actor::human("h"), std::string(300, 'x'), false}});
  // Recorded once the ring holds exactly 100 entries, so the next message is the first one to push
  // an entry out.
  std::vector<const AuditEntry*> entries_before;
  std::vector<const char*> texts_before;
  made_.session.read_state([&](const ViewerState& s) {
    for (const AuditEntry& e : s.recent_audit) {
      entries_before.push_back(&e);
      texts_before.push_back(e.summary.data());
    }
  });
  // Entry 101 drops entry 1, which moves every survivor down one index without changing its
  // address.
  apply(msg::Audit{AuditEntry{101, Actor::human("h"), std::string(300, 'y'), false}});
  made_.session.read_state([&](const ViewerState& s) {
    const auto& audit = s.recent_audit;
    ASSERT_EQ(audit.size(), 100u);
    EXPECT_EQ(audit.back().ts_us, 101u);
    // What was at index i + 1 is now at i, so audit[0] must have the address recorded at position
    // 1. The loop stops before the last entry, which is new and has no earlier address.
    for (size_t i = 0; i + 1 < audit.size(); ++i) {
      ASSERT_EQ(audit[i].summary.data(), texts_before[i + 1]) << "entry " << i << "'s text was copied";
      ASSERT_EQ(&audit[i], entries_before[i + 1]) << "entry " << i << " was moved";
    }
  });
}

TEST_F(ViewerHostMessagesTest, PongSetsOnlyTheRoundTripTime) {
  // The path starts with a label that mentions 3 ms, so a pong that rebuilt the label or replaced
  // the whole path would be noticed.
  made_.session.update_state(
      [](ViewerState& s) { s.path = ConnectionPathInfo{true, false, 3, "Direct P2P \u00b7 3 ms"}; });
  struct Case {
    uint64_t now, ts;
    uint32_t want;
  };
  // In turn: 12,500 us is cut down to 12 ms, a stamp 1 us ahead gives 0, equal times give 0, and a
  // gap of about 90,000 seconds stops at 9999.
  for (Case c : {Case{5'000'000, 4'987'500, 12}, Case{5'000'000, 5'000'001, 0}, Case{5'000'000, 5'000'000, 0},
                 Case{90'000'000'000, 1, 9999}}) {
    apply(msg::Pong{c.ts, 0}, c.now);
    ConnectionPathInfo path = status().path;
    EXPECT_EQ(path.rtt_ms, c.want) << c.now << " - " << c.ts;
    EXPECT_EQ(path.label, "Direct P2P \u00b7 3 ms");
    EXPECT_TRUE(path.is_direct);
  }
}

TEST_F(ViewerHostMessagesTest, OtherMessagesChangeNothing) {
  const ViewerStatus before = status();
  // The welcome carries a size, a permission and a codec of its own, so applying it by mistake
  // would show in the comparisons below.
  const ControlMessage ignored[] = {
      msg::Welcome{2, "X", "ABCD", 10, 10, PermissionLevel::kControl, true, true, VideoCodecKind::kZstdRgba, {}},
      msg::AwaitingApproval{"WXYZ", "Y"},
      msg::Rejected{"no"},
      msg::Ping{1},
      msg::ReleaseAll{},
      msg::GetClipboard{1},
      msg::TypeText{"x", Actor::ai("AI")},
  };
  for (const ControlMessage& m : ignored) apply(m);
  const ViewerStatus after = status();
  EXPECT_EQ(after.phase, before.phase);
  EXPECT_EQ(after.host_label, before.host_label);
  EXPECT_EQ(after.sas_code, before.sas_code);
  EXPECT_EQ(after.permission, before.permission);
  EXPECT_EQ(after.codec, before.codec);
  EXPECT_EQ(after.width, before.width);
}

}  // namespace
}  // namespace brv
