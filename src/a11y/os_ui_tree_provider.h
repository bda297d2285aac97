// The accessibility reader of the platform this program is built for: UI Automation through the
// system's own powershell.exe on Windows, AT-SPI on Linux. Front-ends that share the live desktop use
// it; the synthetic display has its own fixed tree (synthetic_ui_tree.h).
#pragma once

#include "a11y/ui_tree_provider.h"

namespace brv {

UiTreeProvider make_os_ui_tree_provider();

}  // namespace brv
