/*
 * Checks the mapping on hand-made elements first, then the reader itself in three settings: no
 * bus, a private bus with no applications, and a live window with a focused password entry. The
 * reader tests look at the environment and skip themselves when their setting is absent, so one
 * binary serves them all. A fixed clock in the options makes the capture time predictable.
 */
#include "a11y/linux/atspi_mapping.h"

#include <gtest/gtest.h>

#include "a11y/linux/atspi_reader.h"

namespace brv {
namespace {

// The whole read gets four times the limit of one call, so 200 gives a budget of 800 ms. The clock
// returns the same value each time.
AtspiReaderOptions reader_options(int call_timeout_ms, uint64_t now) {
  AtspiReaderOptions o;
  o.call_timeout = std::chrono::milliseconds(call_timeout_ms);
  o.read_budget = std::chrono::milliseconds(4 * call_timeout_ms);
  o.now_us = [now] { return now; };
  return o;
}

// The rectangle is the same for each element; its negative x stands for a field partly off the
// left edge and must come through unchanged.
AtspiElement element(AtspiRole role, std::string role_name, std::string name, std::vector<AtspiStateType> states) {
  AtspiElement e;
  e.role = role;
  e.role_name = std::move(role_name);
  e.name = std::move(name);
  e.x = -10;
  e.y = 20;
  e.w = 300;
  e.h = 30;
  e.states = std::move(states);
  return e;
}

// Each row goes through the element helper and the mapping. Together they show that focus and the
// password flag are independent, that a button named "PIN" is not flagged, and that an empty role
// name becomes "unknown".
TEST(AtspiMapping, RolesAndStatesBecomeTheNode) {
  struct Case {
    AtspiRole role;
    const char* role_name;
    const char* name;
    std::vector<AtspiStateType> states;
    const char* expect_role;
    bool expect_focused;
    bool expect_password;
  } cases[] = {
      {ATSPI_ROLE_ENTRY, "entry", "Search", {ATSPI_STATE_FOCUSED, ATSPI_STATE_EDITABLE}, "entry", true, false},
      {ATSPI_ROLE_PASSWORD_TEXT, "password text", "Secret", {ATSPI_STATE_FOCUSED}, "password_text", true, true},
      {ATSPI_ROLE_PASSWORD_TEXT, "password text", "", {}, "password_text", false, true},
      // Recognised by its name, whatever the toolkit calls the role.
      {ATSPI_ROLE_TEXT, "text", "Wi-Fi Password", {ATSPI_STATE_FOCUSED}, "text", true, true},
      {ATSPI_ROLE_PUSH_BUTTON, "push button", "PIN", {ATSPI_STATE_FOCUSABLE}, "push_button", false, false},
      {ATSPI_ROLE_INVALID, "", "x", {}, "unknown", false, false},
  };
  for (const Case& c : cases) {
    const UiNode n = ui_node_from_atspi(element(c.role, c.role_name, c.name, c.states));
    EXPECT_EQ(n.role, c.expect_role) << c.role_name;
    EXPECT_EQ(n.name, c.name);
    EXPECT_EQ(n.focused, c.expect_focused) << c.role_name;
    EXPECT_EQ(n.is_password, c.expect_password) << c.role_name << " " << c.name;
    // The element has no member for a field's text, so the node must not claim any.
    EXPECT_FALSE(n.value.has_value());
    EXPECT_EQ((std::array<int32_t, 4>{n.x, n.y, n.w, n.h}), (std::array<int32_t, 4>{-10, 20, 300, 30}));
  }
}

// The tree flag needs focus and the password mark on one node: the unfocused password field and
// the focused ordinary entry each lack one of them.
TEST(AtspiMapping, TreeFlagsOnlyAFocusedPasswordField) {
  const auto focused_password = element(ATSPI_ROLE_PASSWORD_TEXT, "password text", "Key", {ATSPI_STATE_FOCUSED});
  const auto unfocused_password = element(ATSPI_ROLE_PASSWORD_TEXT, "password text", "Key", {});
  const auto entry = element(ATSPI_ROLE_ENTRY, "entry", "Name", {ATSPI_STATE_FOCUSED});

  UiTree t = ui_tree_from_atspi("Login", focused_password, 7, 1920, 1080);
  EXPECT_TRUE(t.password_field_focused);
  EXPECT_EQ(t.active_window, "Login");
  EXPECT_EQ(t.source, "linux-atspi");
  EXPECT_EQ(t.captured_us, 7u);
  EXPECT_EQ(t.screen_width, 1920u);
  EXPECT_EQ(t.screen_height, 1080u);
  ASSERT_EQ(t.nodes.size(), 1u);

  EXPECT_FALSE(ui_tree_from_atspi("Login", unfocused_password, 7, 1, 1).password_field_focused);
  EXPECT_FALSE(ui_tree_from_atspi("Form", entry, 7, 1, 1).password_field_focused);

  // A tree without an element is what the reader returns when it cannot reach the bus, so it must
  // not report a password field.
  const UiTree none = ui_tree_from_atspi(std::nullopt, std::nullopt, 7, 1, 1);
  EXPECT_TRUE(none.nodes.empty());
  EXPECT_FALSE(none.active_window.has_value());
  EXPECT_FALSE(none.password_field_focused);
}

TEST(AtspiReader, WithoutABusTheTreeIsEmpty) {
  // This test process has no session bus configured (unset both variables for this test only).
  const char* saved_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* saved_atspi = std::getenv("AT_SPI_BUS_ADDRESS");
  // The same condition as the reader's bus_configured: a variable set to an empty string counts as
  // not set.
  if ((saved_bus && *saved_bus) || (saved_atspi && *saved_atspi)) GTEST_SKIP() << "a session bus is configured";
  const UiTreeProvider provider = make_atspi_reader_provider(reader_options(200, 5));
  // The read returns before loading libatspi or applying the call timeout, yet the tree still
  // carries its source and the requested size.
  const UiTree t = (*provider)(800, 600);
  EXPECT_TRUE(t.nodes.empty());
  EXPECT_FALSE(t.active_window.has_value());
  EXPECT_FALSE(t.password_field_focused);
  EXPECT_EQ(t.source, "linux-atspi");
  EXPECT_EQ(t.screen_width, 800u);
}

}  // namespace
}  // namespace brv

namespace brv {
namespace {

// Run by ctest inside a private session bus (dbus-run-session): the registry comes up on demand and
// reports a desktop with no accessible applications.
TEST(AtspiReaderOnBus, DesktopWithoutApplicationsGivesEmptyTree) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) GTEST_SKIP() << "no session bus";
  AtspiReader reader(reader_options(2000, 9));
  for (int i = 0; i < 2; ++i) {  // the second call reuses the connection
    // With no applications the outer loop of read has nothing to visit, so the tree stays empty.
    const UiTree t = reader.read(640, 480);
    EXPECT_TRUE(t.nodes.empty());
    EXPECT_FALSE(t.password_field_focused);
    EXPECT_EQ(t.source, "linux-atspi");
    EXPECT_EQ(t.captured_us, 9u);
  }
}

}  // namespace
}  // namespace brv

namespace brv {
namespace {

// Run by tests/support/a11y/run_atspi_live_test.sh, which shows a GTK window with a focused password
// entry on a private display and bus.
TEST(AtspiReaderLive, FocusedPasswordEntryIsFlaggedWithoutItsText) {
  // Only the variable's presence counts; its value is not looked at.
  if (!std::getenv("BRV_ATSPI_LIVE")) GTEST_SKIP() << "needs the live fixture";
  AtspiReader reader(reader_options(3000, 11));
  const UiTree t = reader.read(1280, 720);
  // The title and the entry's name must match those set by the fixture's window.
  EXPECT_EQ(t.active_window, "Brivantale Login");
  ASSERT_EQ(t.nodes.size(), 1u);
  const UiNode& n = t.nodes[0];
  EXPECT_EQ(n.role, "password_text");
  EXPECT_EQ(n.name, "Wireless key");
  EXPECT_TRUE(n.focused);
  EXPECT_TRUE(n.is_password);
  EXPECT_FALSE(n.value.has_value());
  // Only the size is checked, since the position depends on where the display places the window.
  EXPECT_GT(n.w, 0);
  EXPECT_GT(n.h, 0);
  EXPECT_TRUE(t.password_field_focused);
  EXPECT_EQ(t.source, "linux-atspi");
}

}  // namespace
}  // namespace brv
