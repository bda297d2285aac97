#include "ui/widget_record.h"

#include <cstdio>
#include <sstream>

namespace brv::ui {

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

std::string unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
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
    char rect[96];
    std::snprintf(rect, sizeof(rect), "%.1f %.1f %.1f %.1f", r.rect.x0, r.rect.y0, r.rect.x1, r.rect.y1);
    out += std::to_string(static_cast<int>(r.kind));
    out += '\t';
    append_escaped(out, r.id);
    out += '\t';
    out += rect;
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
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    const size_t t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
    if (t3 == std::string::npos) return std::nullopt;
    WidgetRecord r;
    r.kind = static_cast<WidgetKind>(std::atoi(line.substr(0, t1).c_str()));
    r.id = unescaped(std::string_view(line).substr(t1 + 1, t2 - t1 - 1));
    std::istringstream(line.substr(t2 + 1, t3 - t2 - 1)) >> r.rect.x0 >> r.rect.y0 >> r.rect.x1 >> r.rect.y1;
    r.text = unescaped(std::string_view(line).substr(t3 + 1));
    parsed.recorder.add(std::move(r));
  }
  return parsed;
}

}  // namespace brv::ui
