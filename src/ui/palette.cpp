/*
 * Holds the two theme tables as compile-time constants and turns their premultiplied colours into
 * the packed straight-alpha values that draw lists take. A colour goes from Premul through
 * to_straight to Straight, and to_im then packs it. The palette getters return references to the
 * constants themselves, so these stay valid for the whole run.
 */
#include "ui/palette.h"

#include <cmath>

namespace brv::ui {

namespace {

// Needs a nonzero alpha, which to_straight checks first. A channel greater than its alpha would
// pass 255 and is capped: 36 at alpha 18 gives 510, then 255.
uint8_t unpremultiply(uint8_t c, uint8_t a) {
  const long v = std::lround(static_cast<double>(c) * 255.0 / a);
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Designated initialisers must keep the order in which Palette declares its members. Braced
// entries are already premultiplied, so no channel exceeds its alpha.
constexpr Palette kDark{
    .panel = opaque(0x090A0C),
    .surface = opaque(0x0C0D10),
    .card = opaque(0x111216),
    .raised = opaque(0x16181E),
    .input = opaque(0x08090B),
    .canvas = opaque(0x090A0D),
    .border = {18, 18, 18, 18},
    .border_strong = {28, 28, 28, 28},
    .highlight = {36, 36, 36, 36},
    .text = opaque(0xF4F5F7),
    .text_muted = opaque(0x8A8F98),
    .text_faint = opaque(0x5E636E),
    .accent = opaque(0x6366F1),
    .accent_text = opaque(0xA5B4FC),
    .accent_tint = {11, 11, 26, 28},
    .success = opaque(0x34D399),
    .success_text = opaque(0x6EE7B7),
    .warning = opaque(0xF59E0B),
    .warning_text = opaque(0xFCD34D),
    .danger = opaque(0xF87171),
    .danger_text = opaque(0xFCA5A5),
    .danger_tint = {24, 7, 7, 26},
    .pill_fill = opaque(0x13151B),
    .pill_text = opaque(0xD2D6DF),
    .is_dark = true,
};

constexpr Palette kLight{
    .panel = opaque(0xF6F7F9),
    .surface = opaque(0xFFFFFF),
    .card = opaque(0xFFFFFF),
    .raised = opaque(0xFFFFFF),
    .input = opaque(0xF1F3F6),
    .canvas = opaque(0xE9ECF1),
    .border = {1, 2, 3, 20},
    .border_strong = {2, 3, 5, 32},
    .highlight = {238, 238, 238, 238},
    .text = opaque(0x0F1115),
    .text_muted = opaque(0x575E6B),
    .text_faint = opaque(0x88909E),
    .accent = opaque(0x4F46E5),
    .accent_text = opaque(0x4338CA),
    .accent_tint = {6, 5, 18, 20},
    .success = opaque(0x10B981),
    .success_text = opaque(0x047857),
    .warning = opaque(0xD97706),
    .warning_text = opaque(0xB45309),
    .danger = opaque(0xDC2626),
    .danger_text = opaque(0xB91C1C),
    .danger_tint = {16, 3, 3, 18},
    .pill_fill = opaque(0xF8F9FB),
    .pill_text = opaque(0x272C36),
    .is_dark = false,
};

}  // namespace

Straight to_straight(Premul c) {
  // Avoids a division by zero.
  if (c.a == 0) return Straight{0, 0, 0, 0};
  return Straight{unpremultiply(c.r, c.a), unpremultiply(c.g, c.a), unpremultiply(c.b, c.a), c.a};
}

// Red takes the lowest byte and alpha the highest, so opaque 0x6366F1 packs to 0xFFF16663.
uint32_t to_im(Straight c) {
  return (static_cast<uint32_t>(c.a) << 24) | (static_cast<uint32_t>(c.b) << 16) |
         (static_cast<uint32_t>(c.g) << 8) | static_cast<uint32_t>(c.r);
}

uint32_t to_im(Premul c) { return to_im(to_straight(c)); }

uint32_t with_alpha(Straight c, uint8_t a) {
  // The parameter is a copy, so the caller's colour keeps its alpha.
  c.a = a;
  return to_im(c);
}

const Palette& dark_palette() { return kDark; }
const Palette& light_palette() { return kLight; }
// Any value other than kLight gets the dark palette.
const Palette& palette_for(ThemeId theme) { return theme == ThemeId::kLight ? kLight : kDark; }

}  // namespace brv::ui
