/*
 * Checks that a serialized font atlas image restores to what rasterising the same fonts gives, and
 * that an image that does not fit is refused. Each test first fills an atlas with
 * FontBook::install, since restoring works on fonts already registered, then restores an image
 * into it. Successful restores are compared with one shared rasterised atlas, which is built on
 * first use and only read afterwards.
 */
#include "ui/font_atlas_image.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "ui/fonts.h"

namespace brv::ui {
namespace {

// A view without a copy: the string must outlive every use of the span.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void expect_same_glyphs(const ImFont& want, const ImFont& got) {
  // A failed ASSERT returns from this helper only; the caller carries on with its next check.
  ASSERT_EQ(want.Glyphs.Size, got.Glyphs.Size) << want.GetDebugName();
  for (int i = 0; i < want.Glyphs.Size; ++i) {
    const ImFontGlyph& a = want.Glyphs[i];
    const ImFontGlyph& b = got.Glyphs[i];
    ASSERT_EQ(a.Codepoint, b.Codepoint) << want.GetDebugName() << " glyph " << i;
    EXPECT_EQ(a.Visible, b.Visible) << "U+" << std::hex << a.Codepoint;
    EXPECT_EQ(a.Colored, b.Colored) << "U+" << std::hex << a.Codepoint;
    // AdvanceX is followed by the four corner positions and the four texture coordinates, nine
    // adjacent floats in all. They are compared bit for bit, with no rounding allowance.
    EXPECT_EQ(0, std::memcmp(&a.AdvanceX, &b.AdvanceX, sizeof(float) * 9)) << "U+" << std::hex << a.Codepoint;
  }
}

// Everything drawing reads from a built atlas, compared between one rasterised here and one restored.
void expect_same_atlas(const ImFontAtlas& want, const ImFontAtlas& got) {
  ASSERT_TRUE(got.IsBuilt());
  ASSERT_EQ(want.TexWidth, got.TexWidth);
  ASSERT_EQ(want.TexHeight, got.TexHeight);
  EXPECT_EQ(want.TexUvScale.x, got.TexUvScale.x);
  EXPECT_EQ(want.TexUvScale.y, got.TexUvScale.y);
  // One byte per pixel. The ASSERTs on width and height above keep this comparison inside both
  // buffers.
  EXPECT_EQ(0, std::memcmp(want.TexPixelsAlpha8, got.TexPixelsAlpha8,
                           static_cast<size_t>(want.TexWidth) * static_cast<size_t>(want.TexHeight)));
  EXPECT_EQ(want.TexUvWhitePixel.x, got.TexUvWhitePixel.x);
  EXPECT_EQ(want.TexUvWhitePixel.y, got.TexUvWhitePixel.y);
  EXPECT_EQ(0, std::memcmp(want.TexUvLines, got.TexUvLines, sizeof(want.TexUvLines)));
  ASSERT_EQ(want.CustomRects.Size, got.CustomRects.Size);
  for (int i = 0; i < want.CustomRects.Size; ++i) {
    EXPECT_EQ(want.CustomRects[i].X, got.CustomRects[i].X);
    EXPECT_EQ(want.CustomRects[i].Y, got.CustomRects[i].Y);
    EXPECT_EQ(want.CustomRects[i].Width, got.CustomRects[i].Width);
    EXPECT_EQ(want.CustomRects[i].Height, got.CustomRects[i].Height);
  }
  // These ids are indices into CustomRects, so they mean the same only because the rectangles
  // matched in order.
  EXPECT_EQ(want.PackIdMouseCursors, got.PackIdMouseCursors);
  EXPECT_EQ(want.PackIdLines, got.PackIdLines);
  ASSERT_EQ(want.Fonts.Size, got.Fonts.Size);
  for (int f = 0; f < want.Fonts.Size; ++f) {
    const ImFont& a = *want.Fonts[f];
    const ImFont& b = *got.Fonts[f];
    SCOPED_TRACE(a.GetDebugName());
    // Pointers cannot match between two atlases: a restored font has to point at its own atlas,
    // and the fallback glyph below is compared by codepoint.
    EXPECT_EQ(b.ContainerAtlas, &got);
    EXPECT_STREQ(a.GetDebugName(), b.GetDebugName());
    EXPECT_EQ(a.FontSize, b.FontSize);
    EXPECT_EQ(a.Ascent, b.Ascent);
    EXPECT_EQ(a.Descent, b.Descent);
    EXPECT_EQ(a.MetricsTotalSurface, b.MetricsTotalSurface);
    EXPECT_EQ(a.FallbackChar, b.FallbackChar);
    EXPECT_EQ(a.EllipsisChar, b.EllipsisChar);
    EXPECT_EQ(a.DotChar, b.DotChar);
    EXPECT_EQ(a.FallbackAdvanceX, b.FallbackAdvanceX);
    ASSERT_NE(b.FallbackGlyph, nullptr);
    EXPECT_EQ(a.FallbackGlyph->Codepoint, b.FallbackGlyph->Codepoint);
    EXPECT_EQ(0, std::memcmp(a.Used4kPagesMap, b.Used4kPagesMap, sizeof(a.Used4kPagesMap)));
    ASSERT_EQ(a.IndexAdvanceX.Size, b.IndexAdvanceX.Size);
    EXPECT_EQ(0, std::memcmp(a.IndexAdvanceX.Data, b.IndexAdvanceX.Data, sizeof(float) * a.IndexAdvanceX.Size));
    ASSERT_EQ(a.IndexLookup.Size, b.IndexLookup.Size);
    EXPECT_EQ(0, std::memcmp(a.IndexLookup.Data, b.IndexLookup.Data, sizeof(ImWchar) * a.IndexLookup.Size));
    expect_same_glyphs(a, b);
    // Mixes ASCII with a middle dot, an ellipsis and a Latin-1 letter from the baked ranges, plus
    // a tab, which lies outside them. The huge width limit keeps the text on one line.
    const char* text = "Brivantale · Full control…\tÅ";
    EXPECT_EQ(a.CalcTextSizeA(a.FontSize, 1e9f, 0, text).x, b.CalcTextSizeA(b.FontSize, 1e9f, 0, text).x);
  }
}

// One atlas rasterised the ordinary way, shared by the cases (rasterising takes a moment).
struct RasterisedAtlas {
  ImFontAtlas atlas;
  RasterisedAtlas() {
    FontBook::install(atlas);
    // Calls the toolkit's own Build, not FontBook::build, so the reference never comes from a
    // baked image.
    atlas.Build();
  }
};

const ImFontAtlas& rasterised() {
  static const RasterisedAtlas built;
  return built.atlas;
}

TEST(FontAtlasImage, TheBuildsImageRestoresTheAtlasTheFontsRasteriseTo) {
  // Tells a build without an image apart from an image that was refused.
  ASSERT_FALSE(prebaked_font_atlas().empty());
  ImFontAtlas restored;
  FontBook::install(restored);
  ASSERT_TRUE(restore_font_atlas(restored, prebaked_font_atlas()));
  expect_same_atlas(rasterised(), restored);
}

TEST(FontAtlasImage, ASerializedAtlasRestoresToItself) {
  const std::string image = serialize_font_atlas(rasterised());
  ImFontAtlas restored;
  FontBook::install(restored);
  ASSERT_TRUE(restore_font_atlas(restored, bytes_of(image)));
  expect_same_atlas(rasterised(), restored);
  // Serializing again also covers whatever the image holds that expect_same_atlas does not
  // compare.
  EXPECT_EQ(image, serialize_font_atlas(restored));
}

TEST(FontAtlasImage, AnImageThatDoesNotFitIsRefusedAndTheFontsAreRasterisedInstead) {
  const std::string image = serialize_font_atlas(rasterised());
  std::string bad_magic = image;
  bad_magic[0] = 'X';
  // Adding a char appends one real zero byte; the literal "\0" would append nothing.
  std::string trailing = image + '\0';
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"magic only", image.substr(0, 8)},
      {"cut in the header", image.substr(0, 20)},
      {"cut in the glyphs", image.substr(0, image.size() / 4)},
      {"cut in the pixels", image.substr(0, image.size() - 1)},
      {"another layout", bad_magic},
      {"trailing byte", trailing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImFontAtlas atlas;
    FontBook::install(atlas);
    EXPECT_FALSE(restore_font_atlas(atlas, bytes_of(c.bytes)));
    // A refusal has to leave the atlas as install made it, because FontBook::build goes on to
    // rasterise into that same atlas.
    EXPECT_FALSE(atlas.IsBuilt());
    EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(atlas.Fonts[0]->Glyphs.Size, 0);
  }

  // Baked from other fonts: one size fewer, or a size changed.
  ImFontAtlas fewer;
  FontBook::install(fewer);
  // The vector holds plain pointers, so the font is deleted before its slot is dropped. Its config
  // goes too, keeping one config per font: 30 become 29.
  IM_DELETE(fewer.Fonts.back());
  fewer.Fonts.pop_back();
  fewer.ConfigData.pop_back();
  EXPECT_FALSE(restore_font_atlas(fewer, bytes_of(image)));
  ImFontAtlas resized;
  FontBook::install(resized);
  // Index 3 is the regular face at 12.5, after 11, 11.5 and 12. The font count stays equal, so
  // only the size differs.
  resized.ConfigData[3].SizePixels += 1;
  EXPECT_FALSE(restore_font_atlas(resized, bytes_of(image)));
  EXPECT_FALSE(resized.IsBuilt());

  // The font book still gets a usable atlas, rasterised as before.
  ImFontAtlas fallback;
  FontBook::install(fallback);
  // The same atlas goes through a refused restore and then Build, so a match also shows that the
  // refusal left nothing behind that alters the result.
  FontBook::build(fallback, bytes_of(bad_magic));
  expect_same_atlas(rasterised(), fallback);
}

}  // namespace
}  // namespace brv::ui
