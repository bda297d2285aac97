/*
 * Checks the sanitiser from three sides: which nodes count as passwords, where long texts are cut,
 * and that detection comes before cutting. Nodes come from a small builder that leaves position
 * and focus at their defaults, since sanitising does not depend on them.
 */
#include "a11y/ui_node_sanitize.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

UiNode node(std::string role, std::string name, std::optional<std::string> value, bool is_password) {
  UiNode n;
  n.role = std::move(role);
  n.name = std::move(name);
  n.value = std::move(value);
  n.is_password = is_password;
  return n;
}

// reported is the flag before sanitising and expect_password the flag after; "Secret" differs from
// the other rows in having the flag set beforehand.
struct PasswordCase {
  const char* role;
  const char* name;
  bool reported;
  bool expect_password;
};

TEST(UiNodeSanitize, RecognisesPasswordFieldsAndDropsTheirValues) {
  const PasswordCase cases[] = {
      {"ControlType.Edit", "Search", false, false},
      {"ControlType.Edit", "Enter PIN code", false, true},
      {"ControlType.Edit", "PIN", false, false},
      {"PASSWORD_text", "Field", false, true},
      {"ControlType.Edit", "Password", false, true},
      {"ControlType.Edit", "Votre MOT DE PASSE", false, true},
      {"ControlType.Edit", "Passcode", false, true},
      {"ControlType.Edit", "Secret", true, true},
      // Only ASCII letters are folded: a dotted capital I does not become "pin code".
      {"ControlType.Edit", "P\xC4\xB0N CODE", false, false},
  };
  for (const PasswordCase& c : cases) {
    UiNode n = node(c.role, c.name, "typed", c.reported);
    sanitize_ui_node(n);
    EXPECT_EQ(n.is_password, c.expect_password) << c.role << " / " << c.name;
    // Each node starts with the value "typed", so a value that remains shows that plain fields are
    // left alone.
    EXPECT_EQ(n.value.has_value(), !c.expect_password) << c.name;
    EXPECT_EQ(n.name, c.name);
  }
}

// The rows straddle the 240-byte limit. With 238 letters, a two-byte character and "b", the text
// is 241 bytes and the cut falls just before "b", so the character stays whole at 240.
TEST(UiNodeSanitize, CutsNameAndValueOnCharacterBoundaries) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string text;
    size_t expect_bytes;
  } cases[] = {
      {std::string(300, 'a'), 240},
      {std::string(240, 'a'), 240},
      {std::string(239, 'a') + e_acute, 239},     // bytes 240 and 241 form one character
      {std::string(238, 'a') + e_acute + "b", 240},
      {std::string(237, 'a') + "\xE2\x82\xAC" + "zz", 240},  // a 3-byte character ending at byte 240
      {"short", 5},
  };
  for (const Case& c : cases) {
    UiNode n = node("text", c.text, c.text, false);
    sanitize_ui_node(n);
    EXPECT_EQ(n.name.size(), c.expect_bytes);
    // Comparing with the prefix shows that bytes are only removed from the end, never replaced.
    EXPECT_EQ(n.name, c.text.substr(0, c.expect_bytes));
    ASSERT_TRUE(n.value.has_value());
    EXPECT_EQ(*n.value, n.name);
  }
}

TEST(UiNodeSanitize, TestsTheFullNameBeforeCutting) {
  // The hint starts at byte 251, past the limit, so a test on the shortened name would miss it and
  // keep the value.
  UiNode n = node("ControlType.Edit", std::string(250, 'x') + " password", "secret", false);
  std::string role(400, 'r');
  n.role = role;
  sanitize_ui_node(n);
  EXPECT_TRUE(n.is_password);
  EXPECT_FALSE(n.value.has_value());
  EXPECT_EQ(n.name, std::string(240, 'x'));
  EXPECT_EQ(n.role, role);  // the role is never cut
}

}  // namespace
}  // namespace brv
