/*
 * Reads tool requests from text or from a parsed value, writes them, and names their tool. One
 * static table ties each variant index to its tag; the text reader and the name lookup both go
 * through it. Mouse buttons have their own reader here, which accepts a name and nothing else.
 */
#include "ai_bridge/ai_tool_request.h"

namespace brv {

std::string default_agent_name() { return "AI"; }

std::string ai_tool_request_to_json(const AiToolRequest& request) { return json::to_json(request); }

Result<AiToolRequest> ai_tool_request_from_json(std::string_view text) {
  // A fault in a tool's fields is found once the whole object has been read: it takes the position
  // just after the object, like every other reading fault.
  json::Parser p(text);
  AiToolRequest out;
  // Tells whether the fault still lacks a position. Only then does the parser add one, so a
  // message never carries two.
  bool unpositioned = false;
  Status st = json::read_union_text(p, &out, json::Union<AiToolRequest>::desc(), unpositioned);
  if (!st.ok()) return unpositioned ? p.position(st.error()) : st.error();
  // The union reader stops after its own value, so text left behind it, such as the x in
  // {"tool":"status"} x, is refused here.
  BRV_CHECK(p.expect_end());
  return out;
}

Result<AiToolRequest> ai_tool_request_from_json_value(const nlohmann::json& value) {
  return json::from_json_value<AiToolRequest>(value);
}

std::string_view ai_tool_name(const AiToolRequest& request) {
  // Looks the tag up by variant index, which holds only while the table keeps the order of the
  // variant's alternatives.
  return json::Union<AiToolRequest>::desc().variants[request.index()].tag;
}

}  // namespace brv

namespace brv::json {

Status read_strict_mouse_button(const Value& v, MouseBtn& out) {
  if (!v.is_string()) return invalid_type(v, "variant identifier");
  // Names and values are parallel arrays: the index of the matching name picks the value. The
  // match is exact, so "Left" fails, and out is written only on a match.
  const auto& names = EnumNames<MouseBtn>::kNames;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == v.as_string()) {
      out = EnumNames<MouseBtn>::kValues[i];
      return {};
    }
  }
  return unknown_variant(v.as_string(), Kind<MouseBtn>::names());
}

const UnionDesc& Union<AiToolRequest>::desc() {
  using R = AiToolRequest;
  // Built once, on the first call, and shared afterwards. A new tool needs its entry at the same
  // index as its type in AiToolRequest.
  static const UnionDesc d = make_union_desc<R>("AiToolRequest", "tool", /*accept_index=*/false,
                                                {
                                                    tagged<R, 0>("status"),
                                                    tagged<R, 1>("screenshot"),
                                                    tagged<R, 2>("ui_tree"),
                                                    tagged<R, 3>("sys_info"),
                                                    tagged<R, 4>("highlight"),
                                                    tagged<R, 5>("move_cursor"),
                                                    tagged<R, 6>("click"),
                                                    tagged<R, 7>("drag"),
                                                    tagged<R, 8>("type_text"),
                                                    tagged<R, 9>("press_key"),
                                                    tagged<R, 10>("scroll"),
                                                    tagged<R, 11>("get_clipboard"),
                                                    tagged<R, 12>("set_clipboard"),
                                                    tagged<R, 13>("ask_user"),
                                                });
  return d;
}

}  // namespace brv::json
