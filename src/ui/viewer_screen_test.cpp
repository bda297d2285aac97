// The viewing screen driven headless with a fake viewer session: the body of each phase, the top bar
// and its actions, the approval card with its buttons and shortcuts, the texture upload, the
// forwarding gate, pointer moves and positions at the picture's edges, and the settings window's MCP
// box.
#include <gtest/gtest.h>

#include <cmath>

#include <imgui.h>

#include "ai_bridge/mcp_config.h"
#include "ui/session_actions.h"
#include "ui/testing/app_harness.h"

namespace brv::ui {
namespace {

using msg::Key;
using msg::MouseButton;
using msg::PointerMove;
using msg::Scroll;
using msg::TypeText;

using testing::AppHarness;
using std::chrono::milliseconds;

// Counts what the canvas asks of the GPU.
struct CountingTextures final : RemoteTextureFactory {
  int created = 0;
  int replaced = 0;
  struct Texture final : RemoteTexture {
    CountingTextures* owner;
    uint32_t w = 0, h = 0;
    void replace(const VideoFrame& f) override {
      ++owner->replaced;
      w = f.width;
      h = f.height;
    }
    void* texture_id() const override { return nullptr; }
    uint32_t width() const override { return w; }
    uint32_t height() const override { return h; }
  };
  std::unique_ptr<RemoteTexture> create(const VideoFrame& f) override {
    ++created;
    auto t = std::make_unique<Texture>();
    t->owner = this;
    t->w = f.width;
    t->h = f.height;
    return t;
  }
};

std::shared_ptr<const VideoFrame> frame_of(uint32_t w, uint32_t h, uint64_t captured_us) {
  auto f = std::make_shared<VideoFrame>();
  f->width = w;
  f->height = h;
  f->rgba.assign(static_cast<size_t>(w) * h * 4, 0x80);
  f->captured_us = captured_us;
  return f;
}

// A window joined to a fake session, with the given status.
struct Viewer : AppHarness {
  Viewer() {
    app->textures = &textures;
    app->code_input = "BRIV-abc";
    start_joining(*app);
    v = sessions.viewer;
    v->status.host_label = "Bob's computer";
    v->status.ai_mode = AiMode::kCopilot;
    frame();
  }
  // Connected with a 1280 x 720 picture and Full control.
  void connect(std::shared_ptr<const VideoFrame> picture = frame_of(1280, 720, 1)) {
    v->status.phase = ViewerConnected{};
    v->status.permission = PermissionLevel::kControl;
    v->frame = std::move(picture);
    frame();
    frame();
  }
  const WidgetRect& canvas() {
    const WidgetRecord* c = ui.recorder.find_id("##remote_canvas");
    EXPECT_NE(c, nullptr) << ui.recorder.dump();
    static WidgetRect none;
    return c != nullptr ? c->rect : none;
  }
  std::vector<std::string> pills() const {
    std::vector<std::string> out;
    for (const WidgetRecord& r : ui.recorder.records()) {
      if (r.kind == WidgetKind::kPill) out.push_back(r.id + "=" + r.text);
    }
    return out;
  }

  CountingTextures textures;
  std::shared_ptr<testing::FakeViewer> v;
};

TEST(ViewerScreen, EachPhaseDrawsItsBody) {
  Viewer h;
  EXPECT_NE(h.find("Connecting peer-to-peer..."), nullptr) << h.ui.recorder.dump();

  h.v->status.phase = ViewerAwaitingApproval{"K7Q2", "Bob's laptop"};
  h.frame();
  EXPECT_NE(h.find("Waiting for Bob's laptop"), nullptr) << h.ui.recorder.dump();
  EXPECT_NE(h.find("Confirm this check code matches on their screen:"), nullptr);
  const WidgetRecord* code = h.ui.recorder.find_id("##check_code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->text, "K7Q2");
  EXPECT_EQ(code->rect.width(), 4 * 52 + 3 * 10);

  // Connected before the first frame: the waiting label only, even with an action waiting.
  h.v->status.phase = ViewerConnected{};
  h.v->status.pending_actions.push_back(PendingAiActionInfo{std::nullopt, "agent", "click", 3});
  h.frame();
  h.frame();
  EXPECT_NE(h.find("Waiting for first frame..."), nullptr) << h.ui.recorder.dump();
  EXPECT_EQ(h.ui.recorder.find_id("##remote_canvas"), nullptr);
  EXPECT_EQ(h.find("Approve (Space)"), nullptr);
  EXPECT_EQ(h.textures.created, 0);

  h.v->frame = frame_of(1280, 720, 1);
  h.frame();
  h.frame();
  EXPECT_EQ(h.find("Waiting for first frame..."), nullptr);
  EXPECT_NE(h.ui.recorder.find_id("##remote_canvas"), nullptr);
  EXPECT_NE(h.find("Approve (Space)"), nullptr) << h.ui.recorder.dump();
}

TEST(ViewerScreen, TopBarShowsWhatTheHostGrantedAndPeerTextVerbatim) {
  Viewer h;
  h.v->status.host_label = "";
  h.frame();
  EXPECT_NE(h.find("Remote session"), nullptr);
  EXPECT_TRUE(h.pills().empty());

  // Text from the peer is drawn as it came, never read as an id or a format.
  h.v->status.host_label = "50% %s ##id";
  h.v->status.path = ConnectionPathInfo{true, false, 3, "Direct · 3 ms"};
  h.v->status.ai_paused = true;
  h.v->status.privacy_paused = true;
  h.frame();
  EXPECT_NE(h.find("50% %s ##id"), nullptr) << h.ui.recorder.dump();
  EXPECT_EQ(h.pills(), (std::vector<std::string>{"##path_pill=Direct · 3 ms", "##ai_paused_pill=AI paused"}));

  const std::pair<PermissionLevel, const char*> chips[] = {
      {PermissionLevel::kViewOnly, "View only"}, {PermissionLevel::kGuide, "Guide"}, {PermissionLevel::kControl, "Full control"}};
  for (const auto& [level, text] : chips) {
    h.v->status.permission = level;
    h.frame();
    EXPECT_NE(h.find(text), nullptr) << text;
  }
  // "Freeze AI" only while the AI may act on its own or with approval.
  const std::pair<AiMode, bool> freeze[] = {
      {AiMode::kOff, false}, {AiMode::kCopilot, false}, {AiMode::kSupervised, true}, {AiMode::kAutonomous, true}};
  for (const auto& [mode, shown] : freeze) {
    h.v->status.ai_mode = mode;
    h.frame();
    EXPECT_EQ(h.find("Freeze AI") != nullptr, shown) << static_cast<int>(mode);
  }
}

TEST(ViewerScreen, ModeSelectorFreezeMcpAndLeave) {
  Viewer h;
  h.click("Copilot");  // the current mode: nothing
  h.click("Supervised");
  EXPECT_EQ(h.v->calls, std::vector<std::string>{"mode 2"});

  h.v->status.ai_mode = AiMode::kSupervised;
  h.frame();
  h.click("Freeze AI");
  EXPECT_EQ(h.v->calls.back(), "freeze");
  EXPECT_EQ(h.app->toast->text, "AI frozen");

  h.click("MCP");
  EXPECT_EQ(h.ui.clipboard, mcp_config_json());
  EXPECT_EQ(h.app->toast->text, "Copied MCP server config");

  h.connect();
  h.click("Leave");
  EXPECT_EQ(h.v->calls.back(), "disconnect");
  EXPECT_TRUE(std::holds_alternative<AppHome>(h.app->state));
  EXPECT_EQ(h.app->remote_texture, nullptr);
  EXPECT_EQ(h.app->last_frame_id, 0u);
}

TEST(ViewerScreen, ApprovalCardButtonsAndShortcuts) {
  Viewer h;
  h.connect();
  h.v->status.ai_mode = AiMode::kSupervised;
  h.v->status.pending_actions = {PendingAiActionInfo{NormalizedPoint{0.5, 0.5}, "claude %s", "Click at (640, 360)", 7},
                                 PendingAiActionInfo{std::nullopt, "codex", "Type \"hi\"", 8}};
  h.frame();
  h.frame();
  EXPECT_NE(h.find("claude %s"), nullptr) << h.ui.recorder.dump();
  EXPECT_NE(h.find("Click at (640, 360)"), nullptr);
  h.click("Approve (Space)");
  h.click("Reject (Esc)");
  EXPECT_EQ(h.v->calls, (std::vector<std::string>{"approve 7", "reject 7"}));
  EXPECT_FALSE(h.app->toast.has_value());  // the buttons push no toast

  h.ui.set_mouse(5, 300);
  h.press(kKeySpace);
  h.press(kKeyEscape);
  EXPECT_EQ(h.v->calls, (std::vector<std::string>{"approve 7", "reject 7", "approve 7", "reject 7"}));
  EXPECT_EQ(h.app->toast->text, "Rejected AI action");
  // Nothing of it reached the host: an action is waiting.
  EXPECT_TRUE(h.v->sent.empty());
}

TEST(ViewerScreen, TextureIsUploadedOnlyForANewCaptureTime) {
  Viewer h;
  h.connect(frame_of(640, 360, 100));
  EXPECT_EQ(h.textures.created, 1);
  EXPECT_EQ(h.textures.replaced, 0);
  h.frame();
  EXPECT_EQ(h.textures.replaced, 0);
  h.v->frame = frame_of(800, 600, 101);  // a new size replaces in place
  h.frame();
  EXPECT_EQ(h.textures.created, 1);
  EXPECT_EQ(h.textures.replaced, 1);
  EXPECT_EQ(h.app->remote_texture->width(), 800u);
  h.v->frame = frame_of(800, 600, 101);  // another copy of the same capture
  h.frame();
  EXPECT_EQ(h.textures.replaced, 1);

  // The next session starts with the waiting label and a fresh texture.
  leave_session(*h.app);
  h.app->code_input = "BRIV-again";
  start_joining(*h.app);
  h.sessions.viewer->status.phase = ViewerConnected{};
  h.frame();
  EXPECT_NE(h.find("Waiting for first frame..."), nullptr);
  h.sessions.viewer->frame = frame_of(800, 600, 101);
  h.frame();
  EXPECT_EQ(h.textures.created, 2);
}

TEST(ViewerScreen, ForwardingGate) {
  struct Case {
    PermissionLevel permission;
    bool pending;
    bool over_picture;
    bool sends;
  };
  const Case cases[] = {
      {PermissionLevel::kControl, false, true, true},   {PermissionLevel::kGuide, false, true, false},
      {PermissionLevel::kViewOnly, false, true, false}, {PermissionLevel::kControl, true, true, false},
      {PermissionLevel::kControl, false, false, false},
  };
  for (const Case& c : cases) {
    Viewer h;
    h.connect();
    h.v->status.permission = c.permission;
    if (c.pending) h.v->status.pending_actions.push_back(PendingAiActionInfo{std::nullopt, "a", "b", 1});
    const WidgetRect pic = h.canvas();
    h.ui.set_mouse(pic.cx(), c.over_picture ? pic.cy() : pic.y0 - 20);  // above: the top bar
    h.frame({CharEvent{U'a'}, KeyEvent{257, KeyAction::kPress}, KeyEvent{257, KeyAction::kRelease},
             ButtonEvent{0, true}, ButtonEvent{0, false}, WheelEvent{0, 1}});
    EXPECT_EQ(!h.v->sent.empty(), c.sends) << static_cast<int>(c.permission) << c.pending << c.over_picture;
    if (c.sends) {
      // A pointer move first, then the events in order, each with the helper's name.
      ASSERT_EQ(h.v->sent.size(), 7u);
      EXPECT_TRUE(std::holds_alternative<PointerMove>(h.v->sent[0]));
      EXPECT_EQ(std::get<TypeText>(h.v->sent[1]), (TypeText{"a", Actor::human("alice")}));
      EXPECT_TRUE(std::holds_alternative<Scroll>(h.v->sent[6]));
    }
  }
}

TEST(ViewerScreen, PointerMovesAreSpacedAndPositionsNormalisedAtTheEdges) {
  Viewer h;
  h.connect();
  const WidgetRect pic = h.canvas();
  // 1280 x 720 below the bar's two rows at this size: as high as the canvas less 12, centred across it.
  EXPECT_NEAR(pic.y1, 620 - 6, 0.01);
  EXPECT_NEAR(pic.cx(), 480, 0.01);
  EXPECT_NEAR(pic.width() * 720, pic.height() * 1280, 0.5);

  // The picture's edges are 0 and 1, within the toolkit's whole-pixel pointer (the version label covers
  // the picture's bottom-right corner).
  h.ui.set_mouse(std::ceil(pic.x0), pic.y0 + 1);
  h.frame({ButtonEvent{0, true}});
  h.ui.set_mouse(pic.x1 - 1, pic.cy());
  h.frame({ButtonEvent{0, false}});
  h.ui.set_mouse(pic.cx(), pic.y1 - 1);
  h.frame({ButtonEvent{1, true}, ButtonEvent{1, false}});
  std::vector<MouseButton> buttons;
  for (const ControlMessage& m : h.v->sent) {
    if (const auto* b = std::get_if<MouseButton>(&m)) buttons.push_back(*b);
  }
  ASSERT_EQ(buttons.size(), 4u);
  const double px = 1.0 / pic.width(), py = 1.0 / pic.height();  // one pixel
  EXPECT_NEAR(*buttons[0].x, 0, px);
  EXPECT_NEAR(*buttons[0].y, 0, 2 * py);
  EXPECT_NEAR(*buttons[1].x, 1, 2 * px);
  EXPECT_NEAR(*buttons[1].y, 0.5, 2 * py);
  EXPECT_NEAR(*buttons[3].x, 0.5, 2 * px);
  EXPECT_NEAR(*buttons[3].y, 1, 2 * py);

  // A second of pointer motion at 60 frames a second: a move at most every 16 ms.
  h.v->sent.clear();
  for (int i = 0; i < 60; ++i) {
    h.ui.set_mouse(pic.x0 + 10 + static_cast<float>(i), pic.cy());
    h.sessions.clock_.advance(std::chrono::microseconds(16'667 / 2));  // two frames per 16.7 ms
    h.frame();
  }
  EXPECT_EQ(h.v->sent.size(), 30u);
  for (const ControlMessage& m : h.v->sent) {
    const auto& move = std::get<PointerMove>(m);
    EXPECT_GE(move.x, 0);
    EXPECT_LE(move.x, 1);
  }

  // In the band above the picture nothing is forwarded; a press made on the picture is released there.
  h.v->sent.clear();
  h.ui.set_mouse(pic.cx(), pic.cy());
  h.frame({ButtonEvent{0, true}});
  h.ui.set_mouse(pic.cx(), pic.y0 - 3);
  h.frame({ButtonEvent{0, false}, ButtonEvent{1, true}, ButtonEvent{1, false}});
  ASSERT_GE(h.v->sent.size(), 2u);
  const auto& release = std::get<MouseButton>(h.v->sent.back());
  EXPECT_FALSE(release.down);
  EXPECT_EQ(release.button, MouseBtn::kLeft);
  EXPECT_DOUBLE_EQ(*release.y, 0);  // clamped to the picture's top edge
}

TEST(ViewerScreen, LosingFocusReleasesWhatWasPressedOnThePicture) {
  Viewer h;
  h.connect();
  const WidgetRect pic = h.canvas();
  h.ui.set_mouse(pic.cx(), pic.cy());
  h.frame({ButtonEvent{0, true}, KeyEvent{kKeyTab, KeyAction::kPress}});
  // An AI action now waits (the gate closes) and the pointer has left the window.
  h.v->status.pending_actions.push_back(PendingAiActionInfo{std::nullopt, "a", "b", 1});
  h.ui.set_mouse(-FLT_MAX, -FLT_MAX);
  h.v->sent.clear();
  h.frame({FocusLostEvent{}});
  const std::vector<ControlMessage> want = {
      MouseButton{MouseBtn::kLeft, false, std::nullopt, std::nullopt, Actor::human("alice")},
      Key{KeyToken::named(KeyToken::Kind::kTab), false, Actor::human("alice")}};
  EXPECT_EQ(h.v->sent, want);
  h.frame({FocusLostEvent{}});
  EXPECT_EQ(h.v->sent.size(), 2u);
}

TEST(ViewerScreen, TypingInTheSettingsWindowStaysInTheWindow) {
  Viewer h;
  h.connect();
  h.app->settings_open = true;
  h.frame();
  h.frame();
  const WidgetRecord* field = h.ui.recorder.find_id("##display_name");
  ASSERT_NE(field, nullptr);
  h.ui.set_mouse(field->rect.cx(), field->rect.cy());
  h.frame({ButtonEvent{0, true}, ButtonEvent{0, false}});
  h.frame();
  // The settings window covers the picture's middle; rest the pointer on a part of the picture left of it.
  const WidgetRect pic = h.canvas();
  h.ui.set_mouse(pic.x0 + 20, pic.cy());
  h.frame();
  h.v->sent.clear();
  h.frame({KeyEvent{kKeyEnter, KeyAction::kPress}, CharEvent{U'z'}, KeyEvent{kKeyEnter, KeyAction::kRelease}});
  for (const ControlMessage& m : h.v->sent) {
    EXPECT_FALSE(std::holds_alternative<Key>(m) || std::holds_alternative<TypeText>(m)) << "typing reached the host";
  }
  EXPECT_EQ(h.app->display_name, "alicez");
}

TEST(SettingsWindow, CopyMcpConfigCopiesTheConfigurationUnchanged) {
  AppHarness h;
  h.app->settings_open = true;
  h.frame();
  h.frame();
  const WidgetRecord* box = h.ui.recorder.find_id("##mcp_config");
  ASSERT_NE(box, nullptr) << h.ui.recorder.dump();
  EXPECT_EQ(box->text, mcp_config_json());
  h.click("Copy MCP config");
  EXPECT_EQ(h.ui.clipboard, mcp_config_json());
  EXPECT_NE(h.ui.clipboard.back(), '\n');
  EXPECT_EQ(h.app->toast->text, "Copied MCP config");
  // Typing into the box changes nothing.
  h.ui.set_mouse(box->rect.cx(), box->rect.cy());
  h.frame({ButtonEvent{0, true}, ButtonEvent{0, false}});
  h.frame({CharEvent{U'q'}});
  h.frame();
  EXPECT_EQ(h.ui.recorder.find_id("##mcp_config")->text, mcp_config_json());
}

}  // namespace
}  // namespace brv::ui
