// The toolkit's base style for a theme, and the per-frame drawing context handed to every widget.
#pragma once

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/widget_record.h"

struct ImGuiStyle;
struct ImFont;

namespace brv::ui {

// Rebuilds the style from a fresh one each time, so switching twice gives the first state back.
void apply_theme(ImGuiStyle& style, ThemeId theme);

// What every drawing routine of a frame receives. Main thread only.
struct Ui {
  const Palette* palette = &dark_palette();
  const FontBook* fonts = nullptr;
  WidgetRecorder* recorder = nullptr;  // tests only; null in the product

  const Palette& pal() const { return *palette; }
  ImFont* font(Face face, float size) const { return fonts->get(face, size); }
  void record(const char* id, std::string_view text, WidgetKind kind) const;  // the last item's rectangle
};

}  // namespace brv::ui
