// How an AT-SPI element becomes a UiNode: the platform-neutral half of the Linux accessibility reader,
// kept apart from the bus so that it can be checked without one.
#pragma once

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records.h"

namespace brv {

// The source of trees read through AT-SPI.
inline constexpr const char* kAtspiTreeSource = "linux-atspi";

// What the reader learns of the focused element over the bus.
struct AtspiElement {
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::string role_name;  // AT-SPI's name of the role, such as "password text"
  std::string name;
  int32_t x = 0, y = 0, w = 0, h = 0;  // screen coordinates
  std::vector<AtspiStateType> states;
};

// Role: AT-SPI's role name with spaces as underscores ("password_text", "entry"). The password role
// marks the node as a password field. Like the Windows reader, no value is carried. Sanitised.
UiNode ui_node_from_atspi(const AtspiElement& element);

// The reader's tree: the focused element only (when there is one), password_field_focused when it is a
// focused password field, source "linux-atspi". A reader that could not reach the bus passes nothing.
UiTree ui_tree_from_atspi(std::optional<std::string> active_window, const std::optional<AtspiElement>& focused,
                          uint64_t captured_us, uint32_t width, uint32_t height);

}  // namespace brv
