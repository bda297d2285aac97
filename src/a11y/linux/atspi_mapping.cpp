/*
 * Copies the element read over the bus into a UiNode, then wraps it in a UiTree whose password
 * flag is computed from the finished node.
 */
#include "a11y/linux/atspi_mapping.h"

#include <algorithm>
#include <utility>

#include "a11y/ui_node_sanitize.h"

namespace brv {

UiNode ui_node_from_atspi(const AtspiElement& element) {
  UiNode node;
  node.role = element.role_name.empty() ? std::string("unknown") : element.role_name;
  std::replace(node.role.begin(), node.role.end(), ' ', '_');
  node.name = element.name;
  node.x = element.x;
  node.y = element.y;
  node.w = element.w;
  node.h = element.h;
  const auto has = [&](AtspiStateType s) {
    return std::find(element.states.begin(), element.states.end(), s) != element.states.end();
  };
  node.focused = has(ATSPI_STATE_FOCUSED);
  node.is_password = element.role == ATSPI_ROLE_PASSWORD_TEXT;
  // Runs after the name is filled in: the role test above misses a plain text field named "Wi-Fi
  // Password", and this call flags it.
  sanitize_ui_node(node);
  return node;
}

UiTree ui_tree_from_atspi(std::optional<std::string> active_window, const std::optional<AtspiElement>& focused,
                          uint64_t captured_us, uint32_t width, uint32_t height) {
  UiTree tree;
  tree.captured_us = captured_us;
  tree.screen_width = width;
  tree.screen_height = height;
  tree.active_window = std::move(active_window);
  if (focused) tree.nodes.push_back(ui_node_from_atspi(*focused));
  // Must follow the push above. With no node the result is false, and both flags must hold on the
  // same node.
  tree.password_field_focused = std::any_of(tree.nodes.begin(), tree.nodes.end(),
                                            [](const UiNode& n) { return n.focused && n.is_password; });
  tree.source = kAtspiTreeSource;
  return tree;
}

}  // namespace brv
