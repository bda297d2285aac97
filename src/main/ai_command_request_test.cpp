// Every `ai` subcommand, parsed as typed, and the request it sends.
#include "main/ai_command_request.h"

#include <gtest/gtest.h>

#include "cli/parser.h"

namespace brv {
namespace {

// Takes a command line through the real parser, the mapping and the JSON writer, so a case also
// covers the parser's defaults. Failures come back as plain words that equal no expected JSON, and
// thus show up as an ordinary mismatch beside the arguments.
std::string request_for(std::vector<std::string> args) {
  // The parameter is a copy, so the table's own arguments stay as written for the failure message.
  args.insert(args.begin(), "ai");
  cli::ParseOutcome outcome = cli::parse_command_line(args);
  // Points into outcome, as does ai below, so outcome has to stay alive until the request is
  // built.
  const Cli* parsed = std::get_if<Cli>(&outcome);
  // The second test guards the dereference of command below, since a line can parse without
  // holding a subcommand.
  if (parsed == nullptr || !parsed->command) return "usage error";
  const auto* ai = std::get_if<Commands::Ai>(&parsed->command->value);
  if (ai == nullptr) return "not an ai command";
  return ai_tool_request_to_json(ai_command_request(ai->command));
}

// Cases with few arguments pin the defaults, such as a 140 by 44 highlight for 5000 ms and a
// scroll of -3 in dy; the longer ones override them.
TEST(AiCommandRequestTest, EverySubcommand) {
  struct Case {
    std::vector<std::string> args;
    // Compared as text, so key order and number form count: a crop of "1" is expected as 1, but a
    // click at "1" as 1.0.
    std::string request;
  };
  // Near-identical rows mark the edges. "right" picks the right button, but "Right" and "" fall
  // back to left. `clipboard` alone reads, while `clipboard` with an empty argument sets empty
  // text. The out.png given to `shot` is missing from its expected request, because the path is
  // not sent.
  const Case cases[] = {
      {{"status"}, R"({"tool":"status"})"},
      {{"shot"}, R"({"tool":"screenshot","crop_x":null,"crop_y":null,"crop_w":null,"crop_h":null,"max_width":null})"},
      {{"shot", "out.png", "--crop-x", "1", "--crop-y", "2", "--crop-w", "30", "--crop-h", "40", "--max-width", "640"},
       R"({"tool":"screenshot","crop_x":1,"crop_y":2,"crop_w":30,"crop_h":40,"max_width":640})"},
      {{"tree"}, R"({"tool":"ui_tree"})"},
      {{"sysinfo"}, R"({"tool":"sys_info"})"},
      {{"highlight", "10", "20", "Here"},
       R"({"tool":"highlight","x":10.0,"y":20.0,"w":140.0,"h":44.0,"label":"Here","ttl_ms":5000,"normalized":false,"agent":"CLI"})"},
      {{"highlight", "0.1", "0.2", "L", "--w", "0.5", "--h", "0.25", "--ttl-ms", "100", "--normalized", "--agent", "A"},
       R"({"tool":"highlight","x":0.1,"y":0.2,"w":0.5,"h":0.25,"label":"L","ttl_ms":100,"normalized":true,"agent":"A"})"},
      {{"move", "5", "6"}, R"({"tool":"move_cursor","x":5.0,"y":6.0,"normalized":false,"agent":"CLI"})"},
      {{"click", "5", "6"},
       R"({"tool":"click","x":5.0,"y":6.0,"button":"left","double":false,"normalized":false,"reason":null,"agent":"CLI"})"},
      {{"click", "0.5", "0.5", "--button", "right", "--double", "--normalized", "--reason", "why", "--agent", "Bot"},
       R"({"tool":"click","x":0.5,"y":0.5,"button":"right","double":true,"normalized":true,"reason":"why","agent":"Bot"})"},
      {{"click", "1", "2", "--button", "middle"},
       R"({"tool":"click","x":1.0,"y":2.0,"button":"middle","double":false,"normalized":false,"reason":null,"agent":"CLI"})"},
      {{"click", "1", "2", "--button", "Right"},
       R"({"tool":"click","x":1.0,"y":2.0,"button":"left","double":false,"normalized":false,"reason":null,"agent":"CLI"})"},
      {{"click", "1", "2", "--button", ""},
       R"({"tool":"click","x":1.0,"y":2.0,"button":"left","double":false,"normalized":false,"reason":null,"agent":"CLI"})"},
      {{"drag", "1", "2", "3", "4", "--reason", "r"},
       R"({"tool":"drag","x1":1.0,"y1":2.0,"x2":3.0,"y2":4.0,"button":"left","normalized":false,"reason":"r","agent":"CLI"})"},
      {{"type", "hello world"}, R"({"tool":"type_text","text":"hello world","reason":null,"agent":"CLI"})"},
      {{"press", "ctrl+c", "--agent", "X"}, R"({"tool":"press_key","combo":"ctrl+c","reason":null,"agent":"X"})"},
      {{"scroll"}, R"({"tool":"scroll","dx":0.0,"dy":-3.0,"x":null,"y":null,"normalized":false,"agent":"CLI"})"},
      {{"scroll", "--dx", "0.1", "--dy", "2", "--x", "0.5", "--y", "0.25", "--normalized"},
       R"({"tool":"scroll","dx":0.1,"dy":2.0,"x":0.5,"y":0.25,"normalized":true,"agent":"CLI"})"},
      {{"ask", "Ready?"}, R"({"tool":"ask_user","message":"Ready?","agent":"CLI"})"},
      {{"clipboard"}, R"({"tool":"get_clipboard"})"},
      {{"clipboard", "copied", "--agent", "Z"}, R"({"tool":"set_clipboard","text":"copied","agent":"Z"})"},
      {{"clipboard", ""}, R"({"tool":"set_clipboard","text":"","agent":"CLI"})"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the printed arguments tell which
  // row failed.
  for (const Case& c : cases) EXPECT_EQ(request_for(c.args), c.request) << testing::PrintToString(c.args);
}

}  // namespace
}  // namespace brv
