/*
 * Picks the accessibility reader at compile time: the Windows branch is tested first, then AT-SPI
 * where BRV_HAVE_ATSPI is defined, and otherwise a provider whose trees carry a time and the
 * screen size but no nodes.
 */
#include "a11y/os_ui_tree_provider.h"

#include <utility>

#if defined(_WIN32)
#include "a11y/win/uia_reader.h"
#elif defined(BRV_HAVE_ATSPI)
#include "a11y/linux/atspi_reader.h"
#else
#include "base/clock.h"
#endif

namespace brv {

UiTreeProvider make_os_ui_tree_provider() {
#if defined(_WIN32)
  UiaReaderOptions options;
  options.program = default_powershell_path();
  return make_uia_reader_provider(std::move(options));
#elif defined(BRV_HAVE_ATSPI)
  // Default options leave now_us empty and keep the 1000 ms and 3000 ms bounds.
  return make_atspi_reader_provider(AtspiReaderOptions{});
#else
  // No accessibility service in this build: every read finds nothing.
  return make_ui_tree_provider([](uint32_t w, uint32_t h) {
    UiTree tree;
    tree.captured_us = now_us();
    tree.screen_width = w;
    tree.screen_height = h;
    tree.source = "unavailable";
    return tree;
  });
#endif
}

}  // namespace brv
