// The reader's output contract: one JSON object {"active_window": string|null, "nodes": [node...]}.
#include <algorithm>
#include <string_view>
#include <utility>

#include "a11y/ui_node_sanitize.h"
#include "a11y/win/uia_reader.h"
#include "json/parser.h"
#include "json/record.h"
#include "protocol/records_json.h"

namespace brv {
namespace {

// Strict JSON: one value and nothing but whitespace after it. A UTF-8 byte-order mark in front (some
// PowerShell set-ups write one) is not part of the value.
Result<json::Value> parse_whole(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  json::Parser parser(text);
  BRV_TRY(json::Value value, parser.parse_value());
  BRV_CHECK(parser.expect_end());
  return value;
}

const json::Value* member(const json::Value& object, std::string_view key) {
  for (const json::Member& m : object.members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

}  // namespace

UiTree ui_tree_from_reader_output(const Result<ChildProcessOutput>& run, uint64_t captured_us, uint32_t width,
                                  uint32_t height) {
  UiTree tree;
  tree.captured_us = captured_us;
  tree.screen_width = width;
  tree.screen_height = height;
  tree.source = "windows-uia";
  if (!run.ok() || run->exit_code != 0) return tree;
  const Result<json::Value> parsed = parse_whole(run->stdout_text);
  if (!parsed.ok() || !parsed->is_object()) return tree;

  if (const json::Value* active = member(*parsed, "active_window"); active && active->is_string()) {
    tree.active_window = active->as_string();
  }
  if (const json::Value* nodes = member(*parsed, "nodes")) {
    // A parsed value holds one member per key (the last one read).
    Result<std::vector<UiNode>> read = ui_nodes_from_json_value(json::to_nlohmann(*nodes));
    if (read.ok()) tree.nodes = std::move(read).value();
  }
  for (UiNode& node : tree.nodes) sanitize_ui_node(node);
  tree.password_field_focused = std::any_of(tree.nodes.begin(), tree.nodes.end(),
                                            [](const UiNode& n) { return n.focused && n.is_password; });
  return tree;
}

}  // namespace brv
