// The settings window's form: the display name and the device label.
#include <imgui.h>

#include "ui/screens.h"
#include "ui/widgets.h"

namespace brv::ui {

void draw_settings_form(App& app, const Frame& f) {
  const Palette& p = f.ui.pal();
  ImGui::PushItemWidth(450);
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(450, 0));
  text_label(f.ui, Face::kSemibold, 12, p.text_muted, "Your display name");
  gap(4);
  styled_text_input(f.ui, "##display_name", app.display_name, "Alex", 34, false);
  gap(12);
  text_label(f.ui, Face::kSemibold, 12, p.text_muted, "Device label when sharing");
  gap(4);
  styled_text_input(f.ui, "##host_label", app.host_label, "My computer", 34, false);
  ImGui::EndGroup();
  ImGui::PopItemWidth();
}

}  // namespace brv::ui
