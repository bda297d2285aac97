/*
 * Finds layout faults from the recorded widget rectangles, without looking at pixels.
 * layout_problems judges one frame, comparing widgets in pairs and then each with the cards;
 * unreachable compares two frames of one screen, asking fully_visible about both. Findings come
 * back as text built with describe, and an empty list means nothing was found.
 */
#include "ui/testing/layout_checks.h"

#include <cstdio>

namespace brv::ui::testing {

namespace {

bool meet(const WidgetRect& a, const WidgetRect& b) {
  const WidgetRect i = intersection(a, b);
  // Takes more than half a pixel both ways, so widgets that share an edge, or overlap by 0.5
  // through rounding, do not meet.
  return i.width() > 0.5f && i.height() > 0.5f;
}

bool same_rect(const WidgetRect& a, const WidgetRect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

}  // namespace

bool is_container(const WidgetRecord& r) { return r.kind == WidgetKind::kCard || r.id == "##remote_canvas"; }

std::string describe(const WidgetRecord& r) {
  char rect[160];
  std::snprintf(rect, sizeof(rect), " [%.1f %.1f %.1f %.1f] seen in [%.1f %.1f %.1f %.1f]", r.rect.x0, r.rect.y0,
                r.rect.x1, r.rect.y1, r.clip.x0, r.clip.y0, r.clip.x1, r.clip.y1);
  return (r.id.empty() ? "" : r.id + " ") + "\"" + r.text + "\"" + rect;
}

std::vector<std::string> layout_problems(const WidgetRecorder& record, float width, float height) {
  const WidgetRect window{0, 0, width, height};
  std::vector<std::string> problems;
  const std::vector<WidgetRecord>& all = record.records();
  for (size_t i = 0; i < all.size(); ++i) {
    const WidgetRecord& a = all[i];
    if (is_container(a)) continue;
    const WidgetRect seen = intersection(a.visible(), window);
    if (seen.width() <= 0 || seen.height() <= 0) continue;  // scrolled out of sight
    // Starts after i so that a pair is reported once.
    for (size_t j = i + 1; j < all.size(); ++j) {
      const WidgetRecord& b = all[j];
      if (is_container(b) || same_rect(a.rect, b.rect)) continue;
      if (meet(seen, intersection(b.visible(), window))) problems.push_back(describe(a) + " overlaps " + describe(b));
    }
    for (const WidgetRecord& card : all) {
      // An equal clip rectangle is taken to mean the same window or scroll area.
      if (card.kind != WidgetKind::kCard || !same_rect(card.clip, a.clip)) continue;
      // The centre decides whether the widget belongs to the card. With a card from x 0 to 100, a
      // widget from 60 to 130 (centre 95) is held to its edges, while one from 90 to 150 (centre
      // 120) is left alone.
      const bool centre_inside = contains(card.rect, WidgetRect{a.rect.cx(), a.rect.cy(), a.rect.cx(), a.rect.cy()}, 0);
      if (centre_inside && !contains(card.rect, a.rect)) {
        problems.push_back(describe(a) + " reaches past the edge of " + describe(card));
      }
    }
  }
  return problems;
}

bool fully_visible(const WidgetRecord& r, float width, float height) {
  return contains(intersection(r.clip, WidgetRect{0, 0, width, height}), r.rect, 1);
}

std::vector<std::string> unreachable(const WidgetRecorder& top, const WidgetRecorder& end, float width, float height) {
  // Widgets are paired by index below, so both frames must record the same number of them, in the
  // same order.
  if (top.records().size() != end.records().size()) {
    return {"the scrolled frame holds other widgets:\n" + top.dump() + "---\n" + end.dump()};
  }
  std::vector<std::string> problems;
  for (size_t i = 0; i < top.records().size(); ++i) {
    const WidgetRecord& r = top.records()[i];
    if (is_container(r)) continue;
    // Being whole in one of the frames is enough; showing in part in both is not.
    if (!fully_visible(r, width, height) && !fully_visible(end.records()[i], width, height)) {
      problems.push_back(describe(r) + " cannot be seen, nor scrolled into view: " + describe(end.records()[i]));
    }
  }
  return problems;
}

}  // namespace brv::ui::testing
