/*
 * Reads the tree through the provider rather than the builder, once per focus state, so the
 * captured flag, the clock and the size arguments are checked together with the nodes.
 */
#include "a11y/synthetic_ui_tree.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

TEST(SyntheticUiTree, MatchesTheSyntheticDisplay) {
  for (bool focused : {false, true}) {
    const UiTreeProvider provider = make_synthetic_ui_tree_provider(focused, [] { return uint64_t{42}; });
    const UiTree tree = (*provider)(1280, 720);
    EXPECT_EQ(tree.captured_us, 42u);
    EXPECT_EQ(tree.screen_width, 1280u);
    EXPECT_EQ(tree.screen_height, 720u);
    EXPECT_EQ(tree.active_window, "Brivantale Synthetic Desktop");
    EXPECT_EQ(tree.password_field_focused, focused);
    EXPECT_EQ(tree.source, "synthetic");

    // Fields in order: role, name, value, x, y, w, h, focused, is_password. The vector comparison
    // also fixes the node order.
    UiNode settings{"button", "Settings", std::nullopt, 80, 120, 220, 56, false, false};
    UiNode fix{"button", "Fix Network", std::nullopt, 340, 120, 220, 56, false, false};
    // The demonstration value never leaves the provider.
    UiNode password{"password_text", "Wi-Fi Password", std::nullopt, 80, 220, 320, 40, focused, true};
    EXPECT_EQ(tree.nodes, (std::vector<UiNode>{settings, fix, password}));
  }
}

}  // namespace
}  // namespace brv
