#include "host/action_dispatcher.h"

#include <functional>

#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "a11y/synthetic_ui_tree.h"
#include "capture/synthetic_display.h"
#include "input/synthetic_input_backend.h"
#include "protocol/peer_text_limits.h"

namespace brv {
namespace {

using ::testing::ElementsAre;
namespace ev = synthetic_event;

// A backend whose every operation fails, for the failed-action audit texts.
class FailingBackend final : public InputBackend {
 public:
  Status move_to(double, double, const ScreenRect&) override { return fail(); }
  Status mouse_button(MouseBtn, bool, std::optional<NormPos>, const ScreenRect&) override { return fail(); }
  Status click(MouseBtn, double, double, bool, const ScreenRect&) override { return fail(); }
  Status drag(double, double, double, double, MouseBtn, const ScreenRect&) override { return fail(); }
  Status key(const KeyToken&, bool) override { return fail(); }
  Status key_combo(const std::vector<KeyToken>&) override { return fail(); }
  Status type_text(const std::string&) override { return fail(); }
  Status scroll(float, float, std::optional<NormPos>, const ScreenRect&) override { return fail(); }
  void release_all() override {}

 private:
  static Status fail() { return Error("display connection lost").context("inject input"); }
};

// Records like the synthetic backend, but typing fails from its second call on.
class TypingFailsAfterOneCall final : public SyntheticInputBackend {
 public:
  Status type_text(const std::string& text) override {
    if (calls_++ > 0) return Error("display connection lost");
    return SyntheticInputBackend::type_text(text);
  }

 private:
  int calls_ = 0;
};

// A clipboard that fails writes.
class BrokenClipboard final : public Clipboard {
 public:
  std::optional<std::string> read_text() override { return std::nullopt; }
  Status write_text(const std::string&) override { return Error("no owner"); }
};

struct DispatcherFixture : ::testing::Test {
  asio::io_context io;
  ManualClock clock;
  std::shared_ptr<SyntheticEventLog> events;
  bool password_focused = false;
  int provider_calls = 0;
  AuditRing ring;
  std::pair<UnboundedQueue<ControlMessage>::Sender, UnboundedQueue<ControlMessage>::Receiver> queue =
      UnboundedQueue<ControlMessage>::create(io.get_executor());
  UnboundedQueue<ControlMessage>::Receiver& outgoing_rx = queue.second;
  DispatchContext ctx = make_context();

  DispatchContext make_context() {
    auto backend = std::make_unique<SyntheticInputBackend>();
    events = backend->events();
    return DispatchContext{
        std::make_shared<SessionFlags>(SessionFlagValues{false, false, PermissionLevel::kControl}),
        std::make_shared<std::atomic<bool>>(false),
        std::make_shared<SharedCaptureSource>(std::make_unique<SyntheticDisplay>(1280, 720)),
        std::make_shared<SharedInputBackend>(std::move(backend)),
        make_ui_tree_provider([this](uint32_t w, uint32_t h) {
          ++provider_calls;
          return synthetic_ui_tree(password_focused, w, h, 1);
        }),
        std::make_shared<MemoryClipboard>(),
        "ana's computer",
        {MonitorInfo{0, "Synthetic", 1280, 720, 1.0f, true}},
        std::make_shared<SharedHostState>(HostState{}, clock),
        &ring,
        queue.first,
        std::nullopt};
  }

  void set_flags(PermissionLevel p, bool ai_paused = false, bool privacy = false) {
    ctx.flags->values = {ai_paused, privacy, p};
  }

  // Handles the message and, as the session does turn by turn, types the rest of a long text.
  void run(ControlMessage m) {
    host_execute_input_action(std::move(m), ctx);
    while (ctx.typing) host_continue_typing(ctx);
  }

  // The texts the backend was asked to type, one per call.
  std::vector<std::string> typed_slices() {
    std::vector<std::string> out;
    for (const SyntheticInputEvent& e : events->snapshot()) {
      if (auto* t = std::get_if<ev::TypeText>(&e)) out.push_back(t->text);
    }
    return out;
  }

  std::vector<ControlMessage> sent() {
    std::vector<ControlMessage> out;
    while (auto m = outgoing_rx.try_recv()) out.push_back(std::move(*m));
    return out;
  }

  // The audit summaries and rejection reasons sent, in order, as "audit:<summary>[!]" / "rejected:<r>".
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (const ControlMessage& m : sent()) {
      if (auto* a = std::get_if<msg::Audit>(&m)) {
        out.push_back("audit:" + a->entry.summary + (a->entry.blocked ? "!" : ""));
      } else if (auto* r = std::get_if<msg::ActionRejected>(&m)) {
        out.push_back("rejected:" + r->reason);
      }
    }
    return out;
  }

};

const Actor kHuman = Actor::human("Bo");
const Actor kAi = Actor::ai("claude");

TEST_F(DispatcherFixture, GateRefusalsInOrder) {
  struct Case {
    PermissionLevel permission;
    bool ai_paused;
    bool privacy;
    Actor actor;
    std::vector<std::string> expected;
  } cases[] = {
      {PermissionLevel::kGuide, false, false, kHuman,
       {"audit:Click blocked: Remote control not granted (current mode: Guide)!",
        "rejected:Remote control not granted (current mode: Guide)"}},
      {PermissionLevel::kViewOnly, false, false, kHuman,
       {"audit:Click blocked: Remote control not granted (current mode: View only)!",
        "rejected:Remote control not granted (current mode: View only)"}},
      {PermissionLevel::kControl, true, true, kHuman,
       {"audit:Click blocked: Screen is paused for privacy!", "rejected:Screen is paused for privacy"}},
      {PermissionLevel::kControl, true, false, kAi,
       {"audit:Click blocked: AI actions are paused by the host!", "rejected:AI actions are paused by the host"}},
      {PermissionLevel::kControl, true, false, kHuman, {"audit:Clicked (25%, 100%)"}},
  };
  for (const Case& c : cases) {
    set_flags(c.permission, c.ai_paused, c.privacy);
    run(msg::Click{MouseBtn::kLeft, 0.25, 1.5, false, c.actor});
    EXPECT_EQ(answers(), c.expected);
  }
  // Only the last (allowed) click reached the backend.
  EXPECT_THAT(events->snapshot(), ElementsAre(SyntheticInputEvent(ev::Click{MouseBtn::kLeft, 320, 719, false})));
}

TEST_F(DispatcherFixture, AuditTextsOfCarriedOutActions) {
  run(msg::Click{MouseBtn::kLeft, 0, 0, true, kHuman});
  run(msg::Drag{0.1, 0.1, 0.5, 0.5, MouseBtn::kLeft, kHuman});
  run(msg::KeyCombo{{KeyToken::named(KeyToken::Kind::kControl), KeyToken::character(U'c')}, kHuman});
  run(msg::TypeText{"a\xc3\xa9z", kHuman});  // three characters, one of two bytes
  run(msg::SetClipboard{"hi", kHuman});
  run(msg::Key{KeyToken::named(KeyToken::Kind::kEnter), true, kHuman});  // no audit
  EXPECT_EQ(answers(), (std::vector<std::string>{"audit:Double-clicked (0%, 0%)", "audit:Dragged selection",
                                                 "audit:Pressed key combo (2 keys)", "audit:Typed 3 chars",
                                                 "audit:Updated clipboard"}));
  EXPECT_EQ(ctx.clipboard->read_text(), "hi");
}

TEST_F(DispatcherFixture, FailedBackendCallsAreAuditedAsBlocked) {
  ctx.input = std::make_shared<SharedInputBackend>(std::make_unique<FailingBackend>());
  ctx.clipboard = std::make_shared<BrokenClipboard>();
  run(msg::Click{MouseBtn::kLeft, 0.5, 0.5, false, kHuman});
  run(msg::TypeText{"x", kAi});
  run(msg::SetClipboard{"x", kHuman});
  run(msg::Scroll{0, 3, std::nullopt, std::nullopt, kHuman});  // other failures stay silent
  EXPECT_EQ(answers(), (std::vector<std::string>{
                           "audit:Click failed: inject input: display connection lost!",
                           "rejected:Click failed: inject input: display connection lost",
                           "audit:Typing failed: inject input: display connection lost!",
                           "rejected:Typing failed: inject input: display connection lost",
                           "audit:Clipboard failed: no owner!", "rejected:Clipboard failed: no owner"}));
}

TEST_F(DispatcherFixture, PasswordFieldBlocksOnlyTheAiTyping) {
  password_focused = true;
  run(msg::TypeText{"secret", kAi});
  run(msg::KeyCombo{{KeyToken::character(U'v')}, kAi});
  run(msg::Key{KeyToken::character(U'a'), true, kAi});
  run(msg::TypeText{"secret", kHuman});
  EXPECT_EQ(answers(),
            (std::vector<std::string>{
                "audit:Blocked: password field is focused; use ask_user so the user types their password!",
                "rejected:Blocked: password field is focused; use ask_user so the user types their password",
                "audit:Blocked: password field is focused; use ask_user instead!",
                "rejected:Blocked: password field is focused; use ask_user instead",
                "audit:Blocked: password field is focused; use ask_user so the user types it themselves!",
                "rejected:Blocked: password field is focused; use ask_user so the user types it themselves",
                "audit:Typed 6 chars"}));
  EXPECT_THAT(events->snapshot(), ElementsAre(SyntheticInputEvent(ev::TypeText{"secret"})));
}

// 255 + 1 + 400 + 1 characters; the first slice ends just after the two-byte character.
std::string long_text() { return std::string(255, 'a') + "\xc3\xa9" + std::string(400, 'b') + "z"; }

TEST_F(DispatcherFixture, ALongTextIsTypedWholeInSlicesOfWholeCharacters) {
  const std::string text = long_text();
  run(msg::TypeText{text, kAi});
  EXPECT_EQ(answers(), (std::vector<std::string>{"audit:Typed 657 chars"}));
  EXPECT_EQ(provider_calls, 1) << "the password check is made once per text";
  const std::vector<std::string> slices = typed_slices();
  ASSERT_EQ(slices.size(), 3u);
  EXPECT_EQ(slices[0], std::string(255, 'a') + "\xc3\xa9");
  EXPECT_EQ(slices[0] + slices[1] + slices[2], text);
}

TEST_F(DispatcherFixture, WhatStopsALongTextPartWayIsAuditedWithTheCountTyped) {
  const std::string dropped = "audit:Typed 256 of 657 chars; the rest was dropped: ";
  struct Case {
    const char* what;
    bool failing_backend;
    std::function<void()> between_slices;
    std::vector<std::string> expected;
  } cases[] = {
      {"permission drop", false, [&] { set_flags(PermissionLevel::kGuide); },
       {dropped + "Remote control not granted (current mode: Guide)!",
        "rejected:Remote control not granted (current mode: Guide)"}},
      {"AI pause", false, [&] { set_flags(PermissionLevel::kControl, true); },
       {dropped + "AI actions are paused by the host!", "rejected:AI actions are paused by the host"}},
      {"session end", false, [&] { host_drop_typing(ctx, "the session ended"); }, {dropped + "the session ended!"}},
      {"backend failure", true, [] {},
       {dropped + "Typing failed: display connection lost!", "rejected:Typing failed: display connection lost"}},
  };
  for (const Case& c : cases) {
    set_flags(PermissionLevel::kControl);
    auto backend = c.failing_backend ? std::make_unique<TypingFailsAfterOneCall>() : std::make_unique<SyntheticInputBackend>();
    events = backend->events();
    ctx.input = std::make_shared<SharedInputBackend>(std::move(backend));
    host_execute_input_action(msg::TypeText{long_text(), kAi}, ctx);
    ASSERT_TRUE(ctx.typing.has_value()) << c.what;
    c.between_slices();
    while (ctx.typing) host_continue_typing(ctx);
    EXPECT_EQ(answers(), c.expected) << c.what;
    EXPECT_EQ(typed_slices(), std::vector<std::string>{std::string(255, 'a') + "\xc3\xa9"}) << c.what;
  }
}

TEST_F(DispatcherFixture, RefusedAiPointerMoveStillMovesTheAiCursorSilently) {
  set_flags(PermissionLevel::kGuide);
  run(msg::PointerMove{0.3, 0.4, kAi});
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(events->snapshot().empty());
  HostState snap = host_state_snapshot(ctx.state);
  ASSERT_TRUE(snap.ai_cursor.has_value());
  EXPECT_EQ(snap.ai_cursor->x, 0.3);
  EXPECT_EQ(snap.ai_cursor->y, 0.4);
}

TEST_F(DispatcherFixture, AnnotationsClampReplaceAndObeyTheirOwnRule) {
  auto annotate = [&](uint64_t id, uint32_t ttl, const Actor& actor) {
    run(msg::Annotate{Annotation{id, 0.1, 0.1, 0.2, 0.2, "Save", ttl, actor}});
  };
  set_flags(PermissionLevel::kGuide, /*ai_paused=*/true);
  annotate(1, 100, kAi);     // AI pause does not apply; ttl 100 -> 500 ms
  annotate(2, 60'000, kHuman);  // 60 s -> 30 s
  annotate(2, 60'000, kHuman);  // same id replaces
  EXPECT_EQ(answers(), (std::vector<std::string>{"audit:Highlighted: Save", "audit:Highlighted: Save",
                                                 "audit:Highlighted: Save"}));
  EXPECT_EQ(host_state_snapshot(ctx.state).annotations.size(), 2u);
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(host_state_snapshot(ctx.state).annotations.size(), 1u);
  clock.advance(std::chrono::milliseconds(29'500));
  EXPECT_TRUE(host_state_snapshot(ctx.state).annotations.empty());

  set_flags(PermissionLevel::kViewOnly);
  annotate(3, 1000, kHuman);
  set_flags(PermissionLevel::kControl, false, /*privacy=*/true);
  annotate(4, 1000, kHuman);
  const std::string refusal = "Annotations require Guide or Full control permission";
  EXPECT_EQ(answers(), (std::vector<std::string>{"audit:Highlight blocked: " + refusal + "!", "rejected:" + refusal,
                                                 "audit:Highlight blocked: " + refusal + "!", "rejected:" + refusal}));
}

TEST_F(DispatcherFixture, AHighlightFloodKeepsTheNewestUpToTheCap) {
  set_flags(PermissionLevel::kGuide);
  constexpr uint64_t kFlood = 10'000;
  for (uint64_t id = 1; id <= kFlood; ++id) {
    run(msg::Annotate{Annotation{id, 0.1, 0.1, 0.2, 0.2, "Look", 30'000, kAi}});
  }
  // Every highlight is still audited.
  size_t audits = 0;
  for (const ControlMessage& m : sent()) audits += std::holds_alternative<msg::Audit>(m);
  EXPECT_EQ(audits, kFlood);
  {
    std::lock_guard lock(ctx.state->mu);
    const auto& list = ctx.state->state.annotations;
    ASSERT_EQ(list.size(), kMaxLiveAnnotations);
    EXPECT_EQ(list.front().annotation.id, kFlood - kMaxLiveAnnotations + 1);
    EXPECT_EQ(list.back().annotation.id, kFlood);
  }
  EXPECT_EQ(host_state_snapshot(ctx.state).annotations.size(), kMaxLiveAnnotations);

  // A re-used id takes its entry's place at the back without taking more room; a new one then pushes
  // out the oldest.
  run(msg::Annotate{Annotation{kFlood - 100, 0.1, 0.1, 0.2, 0.2, "Again", 30'000, kAi}});
  run(msg::Annotate{Annotation{kFlood + 1, 0.1, 0.1, 0.2, 0.2, "New", 30'000, kAi}});
  {
    std::lock_guard lock(ctx.state->mu);
    const auto& list = ctx.state->state.annotations;
    ASSERT_EQ(list.size(), kMaxLiveAnnotations);
    EXPECT_EQ(list.front().annotation.id, kFlood - kMaxLiveAnnotations + 2);
    EXPECT_EQ(list[list.size() - 2].annotation.id, kFlood - 100);
    EXPECT_EQ(list.back().annotation.id, kFlood + 1);
  }

  // Expired entries leave the state itself, not only the snapshot, when the next one is added.
  clock.advance(std::chrono::seconds(30));
  run(msg::Annotate{Annotation{kFlood + 2, 0.1, 0.1, 0.2, 0.2, "Last", 500, kAi}});
  std::lock_guard lock(ctx.state->mu);
  ASSERT_EQ(ctx.state->state.annotations.size(), 1u);
  EXPECT_EQ(ctx.state->state.annotations[0].annotation.id, kFlood + 2);
}

TEST_F(DispatcherFixture, RequestsAreAnsweredByPermissionAndPause) {
  ctx.clipboard->write_text("copied").value();
  struct Case {
    PermissionLevel permission;
    bool privacy;
    std::optional<std::string> text;
  } cases[] = {{PermissionLevel::kGuide, false, std::nullopt},
               {PermissionLevel::kControl, false, "copied"},
               {PermissionLevel::kControl, true, std::nullopt}};
  uint64_t id = 1;
  for (const Case& c : cases) {
    set_flags(c.permission, false, c.privacy);
    run(msg::GetClipboard{id});
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<msg::ClipboardResult>(out[0]), (msg::ClipboardResult{id, c.text}));
    ++id;
  }

  set_flags(PermissionLevel::kViewOnly, false, /*privacy=*/true);
  run(msg::GetUiTree{7});
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  const UiTree& paused = std::get<msg::UiTreeResult>(out[0]).tree;
  EXPECT_EQ(paused.source, "privacy-paused");
  EXPECT_EQ(paused.active_window, "Paused for privacy");
  EXPECT_TRUE(paused.password_field_focused);
  EXPECT_TRUE(paused.nodes.empty());
  EXPECT_EQ(paused.screen_width, 1280u);
  EXPECT_EQ(provider_calls, 0);

  run(msg::GetSysInfo{8});
  run(msg::Ping{5});
  run(msg::RequestKeyframe{});
  run(msg::Hello{});  // ignored mid-session
  out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<msg::SysInfoResult>(out[0]).info.host_label, "ana's computer");
  EXPECT_EQ(std::get<msg::Pong>(out[1]).ts_us, 5u);
  EXPECT_TRUE(ctx.keyframe->load());
}

TEST_F(DispatcherFixture, OversizedAnswersAreStillAnswered) {
  ctx.clipboard->write_text(std::string(kMaxClipboardBytes - 10, '"')).value();  // doubles when escaped
  run(msg::GetClipboard{1});
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<msg::ClipboardResult>(out[0]), (msg::ClipboardResult{1, std::nullopt}));
}

TEST_F(DispatcherFixture, AuditRingKeepsTheLastHundred) {
  for (int i = 0; i < 101; ++i) run(msg::AskUser{static_cast<uint64_t>(i), "step " + std::to_string(i), kAi});
  EXPECT_EQ(answers().size(), 101u);
  ASSERT_EQ(ring.size(), 100u);
  EXPECT_EQ(ring.front().summary, "Prompted user: step 1");
  const HostState snap = host_state_snapshot(ctx.state);
  EXPECT_EQ(snap.recent_audit.size(), 100u);
  EXPECT_EQ(snap.recent_audit.back().summary, "Prompted user: step 100");
  ASSERT_TRUE(snap.pending_prompt.has_value());
  EXPECT_EQ(snap.pending_prompt->id, 100u);
}

// Characters (Unicode scalar values) of a valid UTF-8 text; -1 when it is not valid UTF-8.
long chars_of(const std::string& s) {
  long n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > s.size()) return -1;
    i += len;
  }
  return n;
}

std::string agent_of(const Actor& a) { return a.is_ai() ? std::get<AiActor>(a.v).agent : std::get<HumanActor>(a.v).name; }

TEST_F(DispatcherFixture, TextsTheViewerMakesTheHostKeepAreCutToTheirLimits) {
  // Two-byte characters, so a cut inside a character would show as invalid UTF-8.
  std::string huge;
  for (int i = 0; i < 600'000; ++i) huge += "\xc3\xa9";
  const Actor named = Actor::ai(huge);
  run(msg::AskUser{7, huge, named});
  Annotation a{3, 0.1, 0.1, 0.2, 0.2, huge, 5000, named};
  run(msg::Annotate{a});
  run(msg::PointerMove{0.5, 0.5, named});

  const HostState snap = host_state_snapshot(ctx.state);
  ASSERT_TRUE(snap.pending_prompt && snap.ai_cursor);
  ASSERT_EQ(snap.annotations.size(), 1u);
  ASSERT_EQ(snap.recent_audit.size(), 2u);
  struct Kept {
    const char* what;
    std::string text;
    size_t chars;
  } kept[] = {
      {"prompt", snap.pending_prompt->message, kMaxPromptChars},
      {"prompt's actor", agent_of(snap.pending_prompt->actor), kMaxActorNameChars},
      {"label", snap.annotations[0].annotation.label, kMaxAnnotationLabelChars},
      {"label's actor", agent_of(snap.annotations[0].annotation.actor), kMaxActorNameChars},
      {"cursor's actor", agent_of(snap.ai_cursor->actor), kMaxActorNameChars},
      {"prompt's audit", snap.recent_audit[0].summary, kMaxAuditSummaryChars},
      {"highlight's audit", snap.recent_audit[1].summary, 13 + kMaxAnnotationLabelChars},  // "Highlighted: "
      {"audit's actor", agent_of(snap.recent_audit[1].actor), kMaxActorNameChars},
  };
  for (const Kept& k : kept) EXPECT_EQ(chars_of(k.text), static_cast<long>(k.chars)) << k.what;
  EXPECT_EQ(snap.pending_prompt->message, huge.substr(0, 2 * kMaxPromptChars));
  // The viewer is sent the same cut entries it would otherwise be made to keep.
  for (const ControlMessage& m : sent()) {
    if (auto* audit = std::get_if<msg::Audit>(&m)) {
      EXPECT_LE(chars_of(audit->entry.summary), static_cast<long>(kMaxAuditSummaryChars));
    }
  }
}

TEST_F(DispatcherFixture, AnEntryAddedToAFullRingCopiesNoOtherEntry) {
  const std::string long_text(300, 'p');  // beyond the short-string buffer: each summary owns its heap block
  for (int i = 0; i < 100; ++i) run(msg::AskUser{static_cast<uint64_t>(i), long_text + std::to_string(i), kAi});
  std::vector<const char*> before;
  {
    std::lock_guard lock(ctx.state->mu);
    for (const AuditEntry& e : ctx.state->state.recent_audit) before.push_back(e.summary.data());
  }
  run(msg::AskUser{100, long_text, kAi});
  std::lock_guard lock(ctx.state->mu);
  const auto& audit = ctx.state->state.recent_audit;
  ASSERT_EQ(audit.size(), 100u);
  for (size_t i = 0; i + 1 < audit.size(); ++i) {
    ASSERT_EQ(audit[i].summary.data(), before[i + 1]) << "entry " << i << " was copied, not kept";
  }
}

}  // namespace
}  // namespace brv
