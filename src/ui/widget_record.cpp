#include "ui/widget_record.h"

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

}  // namespace brv::ui
