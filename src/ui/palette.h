// The two colour palettes of the window and the conversion of their premultiplied colours into the
// straight-alpha colours the toolkit blends with.
#pragma once

#include <cstdint>

namespace brv::ui {

// 8-bit RGBA with premultiplied alpha, the form every colour of the design is written in.
struct Premul {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Premul&) const = default;
};

// 8-bit RGBA with straight alpha, the form the toolkit draws with.
struct Straight {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Straight&) const = default;
};

// An opaque colour from 0xRRGGBB.
constexpr Premul opaque(uint32_t rgb) {
  return Premul{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 255};
}

// Each channel c becomes round(c * 255 / a), alpha kept; a fully transparent colour becomes (0, 0, 0, 0).
Straight to_straight(Premul c);
// The same colour packed for ImDrawList (IM_COL32 layout).
uint32_t to_im(Premul c);
uint32_t to_im(Straight c);
// The straight colour with its alpha replaced (used for halos and for fades to transparent).
uint32_t with_alpha(Straight c, uint8_t a);

enum class ThemeId : uint8_t { kDark = 0, kLight = 1 };

// The 24 roles of one theme, in table order, plus the dark flag.
struct Palette {
  Premul panel, surface, card, raised, input, canvas, border, border_strong, highlight, text, text_muted,
      text_faint, accent, accent_text, accent_tint, success, success_text, warning, warning_text, danger,
      danger_text, danger_tint, pill_fill, pill_text;
  bool is_dark = true;
};

const Palette& dark_palette();
const Palette& light_palette();
const Palette& palette_for(ThemeId theme);

// The selection colour of text fields, the same in both themes.
inline constexpr Premul kSelection{23, 23, 55, 58};

}  // namespace brv::ui
