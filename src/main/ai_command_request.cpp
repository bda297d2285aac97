/*
 * Turns the parsed `ai` subcommand into the bridge's tool request by visiting the command variant
 * and building the matching request struct. The branch is chosen at compile time for each
 * alternative, so no step here can reject a command. Values are copied across as parsed, except
 * the click button, which goes from text to an enum.
 */
#include "main/ai_command_request.h"

#include <type_traits>

namespace brv {
namespace {

// The comparison is case-sensitive and has no error path: "Right" and "" both give kLeft.
MouseBtn button_of(const std::string& text) {
  if (text == "right") return MouseBtn::kRight;
  if (text == "middle") return MouseBtn::kMiddle;
  return MouseBtn::kLeft;
}

}  // namespace

AiToolRequest ai_command_request(const AiCommand& command) {
  // The explicit return type is needed because the branches build different structs, while
  // std::visit wants one type from all of them.
  return std::visit(
      [](const auto& c) -> AiToolRequest {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, AiCommand::Status>) {
          return ai_tool::Status{};
        } else if constexpr (std::is_same_v<C, AiCommand::Shot>) {
          return ai_tool::Screenshot{c.crop_x, c.crop_y, c.crop_w, c.crop_h, c.max_width};
        } else if constexpr (std::is_same_v<C, AiCommand::Tree>) {
          return ai_tool::UiTree{};
        } else if constexpr (std::is_same_v<C, AiCommand::Sysinfo>) {
          return ai_tool::SysInfo{};
        } else if constexpr (std::is_same_v<C, AiCommand::Highlight>) {
          // Arguments are positional and neighbours share a kind, so swapping two coordinates
          // could still compile.
          return ai_tool::Highlight{c.x, c.y, c.w, c.h, c.label, c.ttl_ms, c.normalized, c.agent};
        } else if constexpr (std::is_same_v<C, AiCommand::Move>) {
          return ai_tool::MoveCursor{c.x, c.y, c.normalized, c.agent};
        } else if constexpr (std::is_same_v<C, AiCommand::Click>) {
          return ai_tool::Click{c.x, c.y, button_of(c.button), c.double_click, c.normalized, c.reason, c.agent};
        } else if constexpr (std::is_same_v<C, AiCommand::Drag>) {
          return ai_tool::Drag{c.x1, c.y1, c.x2, c.y2, MouseBtn::kLeft, c.normalized, c.reason, c.agent};
        } else if constexpr (std::is_same_v<C, AiCommand::Type>) {
          return ai_tool::TypeText{c.text, c.reason, c.agent};
        } else if constexpr (std::is_same_v<C, AiCommand::Press>) {
          return ai_tool::PressKey{c.combo, c.reason, c.agent};
        } else if constexpr (std::is_same_v<C, AiCommand::Scroll>) {
          return ai_tool::Scroll{c.dx, c.dy, c.x, c.y, c.normalized, c.agent};
        } else if constexpr (std::is_same_v<C, AiCommand::Ask>) {
          return ai_tool::AskUser{c.message, c.agent};
        } else {
          // Keeps the final else for Clipboard alone: a new subcommand without a branch stops the
          // build here.
          static_assert(std::is_same_v<C, AiCommand::Clipboard>);
          // Tests presence, not length, so an empty TEXT still writes the clipboard.
          if (!c.text) return ai_tool::GetClipboard{};
          return ai_tool::SetClipboard{*c.text, c.agent};
        }
      },
      command.value);
}

}  // namespace brv
