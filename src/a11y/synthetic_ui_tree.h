// The fixed accessibility tree of the synthetic test display: two buttons on its two boxes and a
// password field whose focus is fixed when the provider is made.
#pragma once

#include <cstdint>
#include <functional>

#include "a11y/ui_tree_provider.h"
#include "protocol/records.h"

namespace brv {

UiTree synthetic_ui_tree(bool password_focused, uint32_t width, uint32_t height, uint64_t captured_us);

// A provider over synthetic_ui_tree with the flag captured; now_us gives captured_us.
UiTreeProvider make_synthetic_ui_tree_provider(bool password_focused, std::function<uint64_t()> now_us);

}  // namespace brv
