// The settings window's form: the display name, the device label, and the MCP configuration with its
// copy button.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "ai_bridge/mcp_config.h"
#include "ui/screens.h"
#include "ui/widgets.h"

namespace brv::ui {

namespace {

// The configuration box's visible width.
constexpr float kConfigAreaWidth = 420;

}  // namespace

// The configuration, rebuilt every frame in a read-only box: the user can select and copy from it,
// and what is shown is always the current configuration. The box is as wide as the longest line, in
// an area 420 wide that scrolls sideways when that line (the program's full path) is longer: every
// line can be read whole, and no line is broken, so a selection copies the text unchanged.
void draw_mcp_config_box(const Frame& f, std::string config) {
  const Palette& p = f.ui.pal();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImFont* mono = f.ui.font(Face::kMono, 11.5f);
  const int lines = 1 + static_cast<int>(std::count(config.begin(), config.end(), '\n'));
  const float height = static_cast<float>(std::max(lines, 7)) * mono->FontSize + 2 * style.FramePadding.y;
  const float text_w = mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, config.data(), config.data() + config.size()).x;
  // A few pixels beyond the text: the edit's own measure of its lines comes out slightly wider, and a
  // box it thinks too narrow would scroll on its own instead of the area.
  const float box_w = std::max(kConfigAreaWidth, std::ceil(text_w + 2 * style.FramePadding.x) + 8);
  const bool sideways = box_w > kConfigAreaWidth;
  framed(FrameStyle{p.input, p.border, 8, 10, 10}, kConfigAreaWidth + 20, 0, [&](float) {
    ImGui::BeginChild("##mcp_config_area", ImVec2(kConfigAreaWidth, height + (sideways ? style.ScrollbarSize : 0)),
                      false, ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoNav);
    ImGui::PushFont(mono);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_im(p.text)));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // This frame's own copy: nothing typed into it survives the frame.
    ImGui::InputTextMultiline("##mcp_config", config.data(), config.size() + 1, ImVec2(box_w, height),
                              ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    f.ui.record("##mcp_config", config, WidgetKind::kTextInput);
    ImGui::EndChild();
  });
}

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
  gap(14);
  text_label(f.ui, Face::kSemibold, 12, p.text_muted, "Connect Claude Code, Codex, or Tarquen (MCP)");
  gap(6);
  draw_mcp_config_box(f, mcp_config_json());
  gap(10);
  if (styled_button(f.ui, "##copy_mcp_config", "Copy MCP config", ButtonKind::kPrimary, 150, 34, 12.5f).clicked) {
    const std::string config = mcp_config_json();
    ImGui::SetClipboardText(config.c_str());  // unchanged: no line feed added
    push_toast(app, "Copied MCP config");
  }
  ImGui::EndGroup();
  ImGui::PopItemWidth();
}

}  // namespace brv::ui
