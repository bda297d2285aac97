/*
 * Gathers what was drawn into a list and turns that list into text and back, so a test can look
 * widgets up by id or text, here or in another process. The text form is line based: serialize
 * writes tab-separated columns and escapes the characters that would break them, and parse cuts
 * each line at its first four tabs before undoing the escapes. The two have to change together,
 * column for column. The lookups go through the records in the order they were added.
 */
#include "ui/widget_record.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace brv::ui {

WidgetRect intersection(const WidgetRect& a, const WidgetRect& b) {
  return WidgetRect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

bool contains(const WidgetRect& outer, const WidgetRect& inner, float slack) {
  return inner.x0 >= outer.x0 - slack && inner.y0 >= outer.y0 - slack && inner.x1 <= outer.x1 + slack &&
         inner.y1 <= outer.y1 + slack;
}

// The pointer leads into records_, so a later add or clear can leave it dangling.
const WidgetRecord* WidgetRecorder::find_text(std::string_view text) const {
  for (const WidgetRecord& r : records_) {
    if (r.text == text) return &r;
  }
  return nullptr;
}

const WidgetRecord* WidgetRecorder::find_id(std::string_view id) const {
  for (const WidgetRecord& r : records_) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

std::string WidgetRecorder::dump() const {
  std::string out;
  for (const WidgetRecord& r : records_) {
    out += r.id;
    out += " \"";
    out += r.text;
    out += "\"\n";
  }
  return out;
}

namespace {

// Escaping the backslash as well keeps the form unambiguous: a backslash followed by t becomes two
// backslashes and t, which cannot be read back as a tab.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// One decimal is kept, so 798.5 survives the round trip but 0.25 does not.
void append_rect(std::string& out, const WidgetRect& r) {
  char text[128];
  std::snprintf(text, sizeof(text), "%.1f %.1f %.1f %.1f", r.x0, r.y0, r.x1, r.y1);
  out += text;
}

WidgetRect parse_rect(const std::string& text) {
  WidgetRect r;
  std::istringstream(text) >> r.x0 >> r.y0 >> r.x1 >> r.y1;
  return r;
}

std::string unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has no partner and is kept as it is.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string WidgetRecorder::serialize(uint64_t frame_index) const {
  std::string out = "frame " + std::to_string(frame_index) + "\n";
  for (const WidgetRecord& r : records_) {
    out += std::to_string(static_cast<int>(r.kind));
    out += '\t';
    append_escaped(out, r.id);
    out += '\t';
    append_rect(out, r.rect);
    out += '\t';
    append_rect(out, r.clip);
    out += '\t';
    append_escaped(out, r.text);
    out += '\n';
  }
  return out;
}

std::optional<WidgetRecorder::Parsed> WidgetRecorder::parse(std::string_view text) {
  Parsed parsed;
  std::istringstream in{std::string(text)};
  std::string line;
  if (!std::getline(in, line) || line.rfind("frame ", 0) != 0) return std::nullopt;
  parsed.frame_index = std::strtoull(line.c_str() + 6, nullptr, 10);
  while (std::getline(in, line)) {
    const size_t t1 = line.find('\t');
    // Once a tab is missing, npos is handed on to t4, so one check covers all four.
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    const size_t t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
    const size_t t4 = t3 == std::string::npos ? t3 : line.find('\t', t3 + 1);
    if (t4 == std::string::npos) return std::nullopt;
    WidgetRecord r;
    r.kind = static_cast<WidgetKind>(std::atoi(line.substr(0, t1).c_str()));
    r.id = unescaped(std::string_view(line).substr(t1 + 1, t2 - t1 - 1));
    r.rect = parse_rect(line.substr(t2 + 1, t3 - t2 - 1));
    r.clip = parse_rect(line.substr(t3 + 1, t4 - t3 - 1));
    r.text = unescaped(std::string_view(line).substr(t4 + 1));
    parsed.recorder.add(std::move(r));
  }
  return parsed;
}

}  // namespace brv::ui
