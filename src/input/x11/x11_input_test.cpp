// XTest input against a private Xvfb server: the events must arrive at a client window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/utf8.h"
#include "input/os_input_backend.h"
#include "protocol/key_combo.h"
#include "x11/xvfb_fixture.h"
#include "x11/xvfb_suite.h"

namespace brv {
namespace {

using testing::ChildProcess;
using testing::StartTestClient;
using testing::XvfbServer;
using Lines = std::vector<std::string>;

class X11InputTest : public testing::XvfbSuite {
 protected:
  void SetUp() override {
    XvfbSuite::SetUp();
    if (IsSkipped()) return;
    auto client = StartTestClient({"events"});
    ASSERT_TRUE(client.ok()) << client.error().joined();
    client_.emplace(std::move(client).value());
    auto backend = OsInputBackend::Create();
    ASSERT_TRUE(backend.ok()) << backend.error().joined();
    backend_ = std::move(backend).value();
  }

  // The next n lines the client prints that pass keep (a missing line shows as "<none>").
  Lines next(size_t n, const std::function<bool(const std::string&)>& keep) {
    Lines out;
    while (out.size() < n) {
      auto line = client_->read_line();
      if (!line) {
        out.push_back("<none>");
        break;
      }
      if (keep(*line)) out.push_back(*line);
    }
    return out;
  }
  static bool not_motion(const std::string& l) { return l.rfind("motion", 0) != 0; }
  static bool key_presses(const std::string& l) {
    return l.rfind("key_press", 0) == 0 && l != "key_press ffe1";  // Shift_L, added for upper case
  }

  std::optional<ChildProcess> client_;
  std::unique_ptr<OsInputBackend> backend_;
  const ScreenRect hd_{0, 0, 1920, 1080};
};

TEST_F(X11InputTest, PointerButtonsAndWheel) {
  ASSERT_TRUE(backend_->move_to(0.5, 0.5, hd_).ok());
  EXPECT_EQ(next(1, [](auto&) { return true; }), (Lines{"motion 960 540"}));
  ASSERT_TRUE(backend_->click(MouseBtn::kLeft, 0.25, 0.25, false, hd_).ok());
  ASSERT_TRUE(backend_->click(MouseBtn::kRight, 0.25, 0.25, false, hd_).ok());
  ASSERT_TRUE(backend_->mouse_button(MouseBtn::kMiddle, true, NormPos{1, 1}, hd_).ok());
  ASSERT_TRUE(backend_->mouse_button(MouseBtn::kMiddle, false, std::nullopt, hd_).ok());
  EXPECT_EQ(next(6, not_motion), (Lines{"button_press 1 480 270", "button_release 1", "button_press 3 480 270",
                                        "button_release 3", "button_press 2 1919 1079", "button_release 2"}));
  ASSERT_TRUE(backend_->scroll(-1.0f, 2.0f, std::nullopt, hd_).ok());
  ASSERT_TRUE(backend_->scroll(1.0f, -1.0f, std::nullopt, hd_).ok());
  EXPECT_EQ(next(10, not_motion),
            (Lines{"button_press 5 1919 1079", "button_release 5", "button_press 5 1919 1079", "button_release 5",
                   "button_press 6 1919 1079", "button_release 6", "button_press 4 1919 1079", "button_release 4",
                   "button_press 7 1919 1079", "button_release 7"}));
}

TEST_F(X11InputTest, NamedKeysAndCombos) {
  ASSERT_TRUE(backend_->move_to(0.5, 0.5, hd_).ok());  // focus follows the pointer
  ASSERT_TRUE(backend_->key(KeyToken::named(KeyToken::Kind::kEnter), true).ok());
  ASSERT_TRUE(backend_->key(KeyToken::named(KeyToken::Kind::kEnter), false).ok());
  auto combo = parse_key_spec("ctrl+shift+a");
  ASSERT_TRUE(combo.ok());
  ASSERT_TRUE(backend_->key_combo(*combo).ok());
  ASSERT_TRUE(backend_->key(KeyToken::function(5), true).ok());
  ASSERT_TRUE(backend_->key(KeyToken::function(5), false).ok());
  auto is_key = [](const std::string& l) { return l.rfind("key_", 0) == 0; };
  EXPECT_EQ(next(10, is_key), (Lines{"key_press ff0d", "key_release ff0d", "key_press ffe3", "key_press ffe1",
                                     "key_press 41", "key_release 41", "key_release ffe1", "key_release ffe3",
                                     "key_press ffc2", "key_release ffc2"}));
  EXPECT_EQ(backend_->held_key_count(), 0u);
}

TEST_F(X11InputTest, TypesAnyUnicodeText) {
  ASSERT_TRUE(backend_->move_to(0.5, 0.5, hd_).ok());
  // Latin letters from the keymap (one with Shift), a character and a symbol the US keymap lacks,
  // a newline, a skipped control character and a character beyond the BMP.
  ASSERT_TRUE(backend_->type_text("aB \xC3\xA9\xE2\x82\xAC\n\x01\xF0\x9F\x98\x80!").ok());
  EXPECT_EQ(next(8, key_presses), (Lines{"key_press 61", "key_press 42", "key_press 20", "key_press e9",
                                         "key_press 10020ac", "key_press ff0d", "key_press 101f600",
                                         "key_press 21"}));
  // A key of a character outside the keymap, held and released.
  ASSERT_TRUE(backend_->key(KeyToken::character(U'\u00F1'), true).ok());
  ASSERT_TRUE(backend_->key(KeyToken::character(U'\u00F1'), false).ok());
  auto is_n_tilde = [](const std::string& l) { return l == "key_press f1" || l == "key_release f1"; };
  EXPECT_EQ(next(2, is_n_tilde), (Lines{"key_press f1", "key_release f1"}));
}

// More distinct characters outside the keymap than the server has spare keycodes, into a client that
// answers pings (whose answers free the spares for reuse): every one arrives, in order, a character whose
// spare went to another one meanwhile comes back right, and every spare is mapped back once the call
// returns. (A client that cannot be asked gets a fixed settle time, which a loaded machine can outrun:
// typing_bench --no-ping measures it.)
TEST_F(X11InputTest, MoreDistinctCharactersThanSparesArriveInOrderAndTheSparesComeBack) {
  ASSERT_TRUE(backend_->move_to(0.5, 0.5, hd_).ok());
  const int spares = testing::EmptyKeycodeCount();
  ASSERT_GT(spares, 0);
  std::string text;
  Lines expected;
  for (char32_t c = 0x4E00; c < char32_t(0x4E00 + 3 * spares + 5); ++c) {
    append_utf8(text, c);
    char line[32];
    std::snprintf(line, sizeof line, "key_press %lx", 0x1000000ul + c);
    expected.push_back(line);
  }
  append_utf8(text, 0x4E00);  // its keycode went to another character meanwhile
  expected.push_back(expected.front());
  ASSERT_TRUE(backend_->type_text(text).ok());
  EXPECT_EQ(next(expected.size(), key_presses), expected);
  EXPECT_EQ(testing::EmptyKeycodeCount(), spares);
}

TEST_F(X11InputTest, ReleaseAllLetsGoOfEverything) {
  ASSERT_TRUE(backend_->move_to(0.5, 0.5, hd_).ok());
  ASSERT_TRUE(backend_->key(KeyToken::named(KeyToken::Kind::kShift), true).ok());
  ASSERT_TRUE(backend_->mouse_button(MouseBtn::kLeft, true, std::nullopt, hd_).ok());
  backend_->release_all();
  EXPECT_EQ(next(4, not_motion),
            (Lines{"key_press ffe1", "button_press 1 960 540", "key_release ffe1", "button_release 1"}));
}

// A server that goes away makes operations fail; the process lives on.
TEST(X11InputLostServerTest, LostServerIsAnError) {
  auto server = XvfbServer::Start();
  if (!server.ok()) GTEST_SKIP() << "Xvfb is not available";
  auto backend = OsInputBackend::Create();
  ASSERT_TRUE(backend.ok()) << backend.error().joined();
  (*server)->kill_now();
  const ScreenRect r{0, 0, 100, 100};
  EXPECT_FALSE((*backend)->move_to(0.5, 0.5, r).ok());
  EXPECT_FALSE((*backend)->type_text("x").ok());
  (*backend)->release_all();
}

TEST(X11InputNoDisplayTest, CreateFailsWithTheControllerMessage) {
  const char* saved = std::getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  auto backend = OsInputBackend::Create();
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
  ASSERT_FALSE(backend.ok());
  EXPECT_EQ(backend.error().joined(),
            "failed to initialize OS input controller (on macOS grant Accessibility permission in System "
            "Settings): DISPLAY is not set");
}

}  // namespace
}  // namespace brv
