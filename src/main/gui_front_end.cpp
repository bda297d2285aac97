// The desktop window front-end: the launch options as the window takes them.
#include "main/front_ends.h"
#include "ui/gui_window.h"

namespace brv {

Status run_gui(std::shared_ptr<Runtime> rt, GuiLaunchOptions options) {
  ui::LaunchOptions launch;
  launch.join_code = std::move(options.join_code);
  launch.name = std::move(options.name);
  launch.relay = std::move(options.relay);
  launch.start_hosting = options.start_hosting;
  launch.synthetic = options.synthetic;
  launch.theme = options.theme == Theme::kLight ? ui::ThemeId::kLight : ui::ThemeId::kDark;
  launch.ai_mode = options.ai_mode;
  return ui::run_window(std::move(rt), std::move(launch));
}

}  // namespace brv
