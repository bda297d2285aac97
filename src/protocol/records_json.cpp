/*
 * Supplies the parts of the JSON mapping that the field tables in the header cannot express: the
 * Actor union and the KeyToken forms. A key token with a payload travels as a one-member object
 * and the others as a bare name; reading takes the name's table position as the kind, and writing
 * goes back through key_token_json_name. The text writer and the in-memory writer must produce the
 * same shapes.
 */
#include "protocol/records_json.h"

#include "base/utf8.h"

namespace brv {
namespace json {
namespace {

// Positions are cast straight to KeyToken::Kind in read(), so the order must match the enum, and
// the spellings must match key_token_json_name or written tokens would not read back.
constexpr std::array<std::string_view, 21> kKeyNames = {
    "char", "enter", "tab",  "escape",  "backspace", "delete", "space", "up",   "down",      "left", "right",
    "home", "end",   "page_up", "page_down", "control", "alt",  "shift", "meta", "caps_lock", "f",
};

const std::string& key_names_text() {
  // Built on the first call and kept, so later reads reuse the same string.
  static const std::string text = names_text(kKeyNames);
  return text;
}

// One Unicode scalar value.
Status read_char(const Value& v, char32_t& out) {
  if (!v.is_string()) return invalid_type(v, "a character");
  const std::string& s = v.as_string();
  if (s.empty()) return invalid_value(v, "a character");
  Utf8Unit unit = utf8_decode_at(s, 0);
  // The first character must span the whole string: "ab" decodes with length 1 against size 2 and
  // is refused. `out` is left untouched on failure.
  if (!unit.valid || unit.len != s.size()) return invalid_value(v, "a character");
  out = unit.scalar;
  return {};
}

std::string char_text(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

}  // namespace

const UnionDesc& Union<Actor>::desc() {
  // The tag numbers are the variant's positions, so swapping the alternatives in Actor would swap
  // "human" and "ai".
  static const UnionDesc d = make_union_desc<Actor>(
      "Actor", "kind", /*accept_index=*/true, {tagged<Actor, 0>("human"), tagged<Actor, 1>("ai")});
  return d;
}

Status Kind<KeyToken>::read(const Value& v, KeyToken& out, const ReadCtx& ctx) {
  BRV_TRY(KeyedVariant kv, read_keyed_variant(v, kKeyNames, key_names_text()));
  const auto kind = static_cast<KeyToken::Kind>(kv.index);
  if (kind == KeyToken::Kind::kChar || kind == KeyToken::Kind::kF) {
    // These two kinds are meaningless without their value, so a bare "char" or "f" is an error.
    if (!kv.content) return missing_newtype_content();
    if (kind == KeyToken::Kind::kChar) {
      char32_t c = 0;
      BRV_CHECK(read_char(*kv.content, c));
      out = KeyToken::character(c);
    } else {
      uint8_t f = 0;
      // The limit here is that of uint8_t, not the 1..12 of parse_key_spec; {"f":255} reads
      // successfully.
      BRV_CHECK(Kind<uint8_t>::read(*kv.content, f, ctx));
      out = KeyToken::function(f);
    }
    return {};
  }
  // The remaining kinds carry no value, so whatever content came with the name has to pass as a
  // unit's.
  BRV_CHECK(check_unit_content(kv.content));
  out = KeyToken::named(kind);
  return {};
}

void Kind<KeyToken>::write(Writer& w, const KeyToken& k) {
  switch (k.kind) {
    case KeyToken::Kind::kChar:
      w.begin_object();
      w.key("char");
      w.string(char_text(k.ch));
      w.end_object();
      return;
    case KeyToken::Kind::kF:
      w.begin_object();
      w.key("f");
      w.u64(k.f);
      w.end_object();
      return;
    default:
      w.string(key_token_json_name(k.kind));
      return;
  }
}

nlohmann::json Kind<KeyToken>::to_value(const KeyToken& k) {
  switch (k.kind) {
    // The nested braces make an object, not an array: nlohmann treats a list of pairs that start
    // with a string as members.
    case KeyToken::Kind::kChar: return nlohmann::json{{"char", char_text(k.ch)}};
    case KeyToken::Kind::kF: return nlohmann::json{{"f", k.f}};
    default: return key_token_json_name(k.kind);
  }
}

}  // namespace json

Result<std::vector<UiNode>> ui_nodes_from_json_value(const nlohmann::json& value) {
  return json::from_json_value<std::vector<UiNode>>(value);
}

}  // namespace brv
