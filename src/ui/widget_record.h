// A record of the widgets drawn in one frame, kept only when a test asks for it: tests find widgets by
// their text or id and click their rectangles without looking at pixels. The product never creates one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brv::ui {

enum class WidgetKind { kButton, kLabel, kPill, kTextInput, kSegment, kToggle, kCard, kLink, kIcon };

struct WidgetRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float cx() const { return (x0 + x1) / 2; }
  float cy() const { return (y0 + y1) / 2; }
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
};

// The part of `a` inside `b` (empty, with x1 <= x0 or y1 <= y0, when they do not meet).
WidgetRect intersection(const WidgetRect& a, const WidgetRect& b);
// Whether `inner` lies wholly inside `outer`, with `slack` pixels to spare for rounding.
bool contains(const WidgetRect& outer, const WidgetRect& inner, float slack = 0.5f);

inline constexpr WidgetRect kUnclipped{-1e9f, -1e9f, 1e9f, 1e9f};

struct WidgetRecord {
  std::string id;    // the widget's fixed id ("" for plain labels)
  std::string text;  // the text drawn (the label, the field's content, ...)
  WidgetRect rect;
  WidgetKind kind;
  // The area the widget was drawn in (its window's or scroll area's visible part): what of `rect` lies
  // outside it is not on the screen.
  WidgetRect clip = kUnclipped;
  WidgetRect visible() const { return intersection(rect, clip); }
};

class WidgetRecorder {
 public:
  void clear() { records_.clear(); }
  void add(WidgetRecord r) { records_.push_back(std::move(r)); }
  const std::vector<WidgetRecord>& records() const { return records_; }
  // The first widget with exactly this text (or id), or nullptr.
  const WidgetRecord* find_text(std::string_view text) const;
  const WidgetRecord* find_id(std::string_view id) const;
  // Every text drawn this frame, in drawing order, one per line (for failure messages).
  std::string dump() const;

  // The frame's record as text, for a test that drives the real window from another process: a line
  // "frame N", then one line per widget "kind<TAB>id<TAB>x0 y0 x1 y1<TAB>clip x0 y0 x1 y1<TAB>text",
  // with backslash, tab and newline in texts escaped as \\, \t and \n.
  std::string serialize(uint64_t frame_index) const;
  // The inverse; nothing when the text is not such a record.
  struct Parsed;
  static std::optional<Parsed> parse(std::string_view text);

 private:
  std::vector<WidgetRecord> records_;
};

struct WidgetRecorder::Parsed {
  uint64_t frame_index = 0;
  WidgetRecorder recorder;
};

}  // namespace brv::ui
