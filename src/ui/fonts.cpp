#include "ui/fonts.h"

#include "ui/font_atlas_image.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <imgui.h>
#include <stb/stb_truetype.h>

namespace brv::ui {

namespace {

constexpr float kRegularSizes[] = {11, 11.5, 12, 12.5, 13, 13.5, 14, 15, 16};
constexpr float kSemiboldSizes[] = {11, 11.5, 12, 12.5, 13, 13.5, 14.5, 16, 18, 19, 20, 21, 28};
constexpr float kMonoSizes[] = {11.5, 12.5, 13, 13.5, 24, 25, 26, 28};

// Latin, Latin-1, Latin Extended-A and general punctuation ("·", "•", "…" included). Missing glyphs
// draw the toolkit's fallback.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0};

bool same_size(float a, float b) { return std::fabs(a - b) < 0.01f; }

}  // namespace

std::span<const float> baked_sizes(Face face) {
  switch (face) {
    case Face::kRegular:
      return kRegularSizes;
    case Face::kSemibold:
      return kSemiboldSizes;
    case Face::kMono:
      return kMonoSizes;
  }
  return {};
}

float em_to_height_factor(std::span<const uint8_t> font_file) {
  if (font_file.size() < 12) return 0;
  stbtt_fontinfo info;
  const int offset = stbtt_GetFontOffsetForIndex(font_file.data(), 0);
  if (offset < 0 || !stbtt_InitFont(&info, font_file.data(), offset)) return 0;
  int ascent = 0, descent = 0, line_gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &line_gap);
  const float per_unit = stbtt_ScaleForMappingEmToPixels(&info, 1.0f);  // 1 / units per em
  return static_cast<float>(ascent - descent) * per_unit;
}

FontBook FontBook::install(ImFontAtlas& atlas) {
  FontBook book;
  // Rows past the last glyph would only be converted and uploaded.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  for (Face face : {Face::kRegular, Face::kSemibold, Face::kMono}) {
    const std::span<const uint8_t> data = embedded_font(face);
    const float factor = em_to_height_factor(data);
    book.factors_[static_cast<int>(face)] = factor;
    for (float size : baked_sizes(face)) {
      ImFontConfig config;
      // Handed over as owned so the atlas keeps the pointer instead of copying the file for each size;
      // marked as not owned right after, since the data is static and must never be freed.
      config.FontDataOwnedByAtlas = true;
      config.OversampleH = 2;
      config.OversampleV = 1;
      std::snprintf(config.Name, sizeof(config.Name), "%s %.1f",
                    face == Face::kRegular ? "regular" : face == Face::kSemibold ? "semibold" : "mono", size);
      // The toolkit only reads the buffer despite the non-const parameter.
      void* bytes = const_cast<uint8_t*>(data.data());
      ImFont* font = atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(data.size()), size * factor, &config,
                                                kGlyphRanges);
      atlas.ConfigData.back().FontDataOwnedByAtlas = false;
      book.entries_.push_back(Entry{face, size, font});
    }
  }
  return book;
}

void FontBook::build(ImFontAtlas& atlas, std::span<const uint8_t> baked) {
  if (restore_font_atlas(atlas, baked)) return;
  if (!baked.empty()) std::fprintf(stderr, "the baked font atlas does not fit these fonts; rasterising them\n");
  atlas.Build();
}

ImFont* FontBook::find(Face face, float size) const {
  for (const Entry& e : entries_) {
    if (e.face == face && same_size(e.size, size)) return e.font;
  }
  return nullptr;
}

ImFont* FontBook::get(Face face, float size) const {
  ImFont* font = find(face, size);
  if (font == nullptr) {
    std::fprintf(stderr, "font size %.2f of face %d was not baked\n", size, static_cast<int>(face));
    std::abort();
  }
  return font;
}

}  // namespace brv::ui
