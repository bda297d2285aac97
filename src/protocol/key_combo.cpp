/*
 * Splits a key specification at each '+', trims the pieces and turns them into tokens in the order
 * written. A piece is tried first as a key word, then as a function key, and last as a single
 * UTF-8 character, so the longer spellings win over the character fallback. Lowercase copies serve
 * the first two lookups, while the character keeps the case it was written in. The first piece
 * that fits none of the three ends the parse with an error and the tokens gathered so far are
 * dropped.
 */
#include "protocol/key_combo.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"

namespace brv {

namespace {

using Kind = KeyToken::Kind;

// Only the bytes 'A' to 'Z' change, so the bytes of multi-byte UTF-8 characters pass through
// intact and no locale is involved.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<Kind> key_word(std::string_view w) {
  static constexpr std::pair<std::string_view, Kind> kWords[] = {
      {"enter", Kind::kEnter},      {"return", Kind::kEnter},      {"tab", Kind::kTab},
      {"esc", Kind::kEscape},       {"escape", Kind::kEscape},     {"backspace", Kind::kBackspace},
      {"bksp", Kind::kBackspace},   {"del", Kind::kDelete},        {"delete", Kind::kDelete},
      {"space", Kind::kSpace},      {"up", Kind::kUp},             {"down", Kind::kDown},
      {"left", Kind::kLeft},        {"right", Kind::kRight},       {"home", Kind::kHome},
      {"end", Kind::kEnd},          {"pageup", Kind::kPageUp},     {"pgup", Kind::kPageUp},
      {"pagedown", Kind::kPageDown}, {"pgdn", Kind::kPageDown},    {"ctrl", Kind::kControl},
      {"control", Kind::kControl},  {"alt", Kind::kAlt},           {"option", Kind::kAlt},
      {"opt", Kind::kAlt},          {"shift", Kind::kShift},       {"cmd", Kind::kMeta},
      {"command", Kind::kMeta},     {"meta", Kind::kMeta},         {"super", Kind::kMeta},
      {"win", Kind::kMeta},         {"capslock", Kind::kCapsLock},
  };
  for (const auto& [word, kind] : kWords) {
    if (w == word) return kind;
  }
  return std::nullopt;
}

// "f" followed by one or two ASCII digits whose value is 1..12.
std::optional<uint8_t> function_number(std::string_view lower) {
  // A lone "f" is too short to match here and falls through to the character case, which is why
  // "ctrl+f" works. The upper bound also keeps `value` at 99 or less.
  if (lower.size() < 2 || lower.size() > 3 || lower[0] != 'f') return std::nullopt;
  int value = 0;
  for (char c : lower.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Leading zeros are accepted within two digits: "f01" gives 1, while "f00" and "f13" fall
  // outside the range.
  if (value < 1 || value > 12) return std::nullopt;
  return static_cast<uint8_t>(value);
}

}  // namespace

Result<std::vector<KeyToken>> parse_key_spec(const std::string& spec) {
  std::vector<KeyToken> tokens;
  std::string_view rest(spec);
  while (true) {
    const size_t plus = rest.find('+');
    const std::string_view piece = trim_white_space(rest.substr(0, plus));
    // Empty pieces are skipped, not rejected: "ctrl++" splits into "ctrl", "" and "" and yields
    // one token. A literal plus therefore cannot be given as a key.
    if (!piece.empty()) {
      const std::string lower = ascii_lower(piece);
      if (auto kind = key_word(lower)) {
        tokens.push_back(KeyToken::named(*kind));
      } else if (auto n = function_number(lower)) {
        tokens.push_back(KeyToken::function(*n));
      } else {
        // Decodes `piece`, not `lower`, so "T" stays U'T'. The length test rejects text that goes
        // on after its first character, such as "ab" (length 1 of 2).
        const Utf8Unit unit = utf8_decode_at(piece, 0);
        if (!unit.valid || unit.len != piece.size()) {
          return Error("unknown key '" + std::string(piece) + "'", ErrorKind::kInvalidInput);
        }
        tokens.push_back(KeyToken::character(unit.scalar));
      }
    }
    // Without a '+' the substr above took the whole remainder, so this was the last piece. Leaving
    // here also keeps npos out of the `plus + 1` below.
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (tokens.empty()) return Error("empty key specification", ErrorKind::kInvalidInput);
  return tokens;
}

}  // namespace brv
