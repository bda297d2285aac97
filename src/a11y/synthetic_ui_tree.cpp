/*
 * Builds a constant three-node tree and wraps it in a provider. The focus flag is captured once,
 * while the size and the time are supplied on each read. The nodes go through the same sanitising
 * step as those of a real reader, so the password value set here is gone from the returned tree.
 */
#include "a11y/synthetic_ui_tree.h"

#include <string>
#include <utility>

#include "a11y/ui_node_sanitize.h"

namespace brv {
namespace {

// A demonstration secret; sanitising removes it before the tree leaves the provider.
constexpr const char* kDemoPasswordValue = "demo-wifi-passphrase-not-real";
// Pins the length at 29, so replacing the text with one of another length stops the build.
static_assert(std::char_traits<char>::length(kDemoPasswordValue) == 29);

UiNode make_node(const char* role, const char* name, int32_t x, int32_t y, int32_t w, int32_t h) {
  UiNode n;
  n.role = role;
  n.name = name;
  n.x = x;
  n.y = y;
  n.w = w;
  n.h = h;
  return n;
}

}  // namespace

UiTree synthetic_ui_tree(bool password_focused, uint32_t width, uint32_t height, uint64_t captured_us) {
  UiTree tree;
  tree.nodes.push_back(make_node("button", "Settings", 80, 120, 220, 56));
  tree.nodes.push_back(make_node("button", "Fix Network", 340, 120, 220, 56));
  UiNode password = make_node("password_text", "Wi-Fi Password", 80, 220, 320, 40);
  password.value = kDemoPasswordValue;
  password.focused = password_focused;
  password.is_password = true;
  tree.nodes.push_back(std::move(password));
  for (UiNode& node : tree.nodes) sanitize_ui_node(node);

  tree.captured_us = captured_us;
  tree.screen_width = width;
  tree.screen_height = height;
  tree.active_window = "Brivantale Synthetic Desktop";
  // Set from the same flag as the node's focused field, so the two cannot disagree.
  tree.password_field_focused = password_focused;
  tree.source = "synthetic";
  return tree;
}

// now_us must hold a callable: it is called on each read without a test, and an empty
// std::function throws.
UiTreeProvider make_synthetic_ui_tree_provider(bool password_focused, std::function<uint64_t()> now_us) {
  return make_ui_tree_provider([password_focused, now_us = std::move(now_us)](uint32_t w, uint32_t h) {
    return synthetic_ui_tree(password_focused, w, h, now_us());
  });
}

}  // namespace brv
