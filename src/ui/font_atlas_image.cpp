/*
 * Converts a built font atlas to a flat byte string and back. Serializing appends header, line
 * coordinates, custom rectangles, per-font records and finally the pixels; restoring reads the
 * same fields in the same order, as nothing in the data names them. Restoring first parses and
 * checks everything into local variables, then moves the results into the atlas, and that second
 * half has no failing return. A change to either function's field order or widths must be mirrored
 * in the other.
 */
#include "ui/font_atlas_image.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include <imgui.h>

namespace brv::ui {

namespace {

// Bumped whenever the layout below changes; an image of another layout is refused.
constexpr char kMagic[8] = {'B', 'R', 'V', 'A', 'T', 'L', 'S', '1'};
// One entry for each line width from 0 up to and including the maximum.
constexpr int kLineUvCount = IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1;

// Built and read by the same build on the same machine: values are stored in native byte order.
class Writer {
 public:
  template <typename T>
  void put(const T& value) {
    // Pointers are refused because an address means nothing to the process that later reads the
    // image.
    static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
    put_bytes(reinterpret_cast<const uint8_t*>(&value), sizeof(T));
  }
  void put_bytes(const uint8_t* p, size_t n) { out_.append(reinterpret_cast<const char*>(p), n); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  template <typename T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return get_bytes(reinterpret_cast<uint8_t*>(&value), sizeof(T));
  }
  bool get_bytes(uint8_t* out, size_t n) {
    // Compares with the bytes remaining instead of adding n to pos_, so a huge n cannot wrap
    // around. pos_ never exceeds the size, which keeps the subtraction from underflowing.
    if (in_.size() - pos_ < n) return false;
    std::memcpy(out, in_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool at_end() const { return pos_ == in_.size(); }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

// Ten four-byte fields, so the record is 40 bytes without padding and can be copied whole. A
// visible, uncoloured 'A' (0x41) is stored as 0x40000041.
struct GlyphRecord {
  uint32_t codepoint_and_flags;  // codepoint, bit 30 visible, bit 31 coloured
  float advance_x;
  float x0, y0, x1, y1;
  float u0, v0, u1, v1;
};

// An atlas's pixel buffer, freed the way the toolkit frees it.
struct PixelBuffer {
  unsigned char* data = nullptr;
  ~PixelBuffer() {
    if (data != nullptr) IM_FREE(data);
  }
};

}  // namespace

std::string serialize_font_atlas(const ImFontAtlas& atlas) {
  Writer w;
  w.put_bytes(reinterpret_cast<const uint8_t*>(kMagic), sizeof(kMagic));
  // Counts and sizes are cast to fixed 32-bit types so they match the variables that
  // restore_font_atlas reads them into.
  w.put(static_cast<uint32_t>(atlas.Fonts.Size));
  w.put(static_cast<uint32_t>(atlas.TexWidth));
  w.put(static_cast<uint32_t>(atlas.TexHeight));
  w.put(atlas.TexUvWhitePixel);
  for (int i = 0; i < kLineUvCount; ++i) w.put(atlas.TexUvLines[i]);
  w.put(static_cast<int32_t>(atlas.PackIdMouseCursors));
  w.put(static_cast<int32_t>(atlas.PackIdLines));
  w.put(static_cast<uint32_t>(atlas.CustomRects.Size));
  for (const ImFontAtlasCustomRect& r : atlas.CustomRects) {
    // Only plain rectangles: a rectangle mapped to a font glyph would need the font's identity.
    w.put(r.Width);
    w.put(r.Height);
    w.put(r.X);
    w.put(r.Y);
  }
  for (const ImFont* font : atlas.Fonts) {
    w.put(font->FontSize);
    w.put(font->Ascent);
    w.put(font->Descent);
    w.put(static_cast<int32_t>(font->MetricsTotalSurface));
    w.put(font->FallbackChar);
    w.put(font->EllipsisChar);
    w.put(font->DotChar);
    w.put(static_cast<uint32_t>(font->Glyphs.Size));
    for (const ImFontGlyph& g : font->Glyphs) {
      w.put(GlyphRecord{g.Codepoint | (g.Visible ? 1u << 30 : 0u) | (g.Colored ? 1u << 31 : 0u), g.AdvanceX, g.X0,
                        g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1});
    }
  }
  // Stored as they are: glyphs are packed tightly and anti-aliased, so little of the texture is empty.
  w.put_bytes(atlas.TexPixelsAlpha8, static_cast<size_t>(atlas.TexWidth) * static_cast<size_t>(atlas.TexHeight));
  return w.take();
}

bool restore_font_atlas(ImFontAtlas& atlas, std::span<const uint8_t> image) {
  Reader r(image);
  char magic[8];
  uint32_t font_count = 0, width = 0, height = 0, rect_count = 0;
  ImVec2 white{};
  ImVec4 lines[kLineUvCount];
  int32_t cursors_id = -1, lines_id = -1;
  // Exactly one config per font is required because the code below uses the same index for Fonts
  // and ConfigData; a font merged from several sources would break that pairing. The size limit
  // caps the pixel buffer at 16384 * 16384 bytes, 256 MiB.
  if (!r.get(magic) || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0 || !r.get(font_count) ||
      font_count != static_cast<uint32_t>(atlas.Fonts.Size) || atlas.ConfigData.Size != atlas.Fonts.Size ||
      !r.get(width) || !r.get(height) || width == 0 || height == 0 || width > 16384 || height > 16384 ||
      !r.get(white)) {
    return false;
  }
  for (ImVec4& uv : lines) {
    if (!r.get(uv)) return false;
  }
  if (!r.get(cursors_id) || !r.get(lines_id) || !r.get(rect_count) || rect_count > 64) return false;
  ImVector<ImFontAtlasCustomRect> rects;
  for (uint32_t i = 0; i < rect_count; ++i) {
    ImFontAtlasCustomRect rect;
    if (!r.get(rect.Width) || !r.get(rect.Height) || !r.get(rect.X) || !r.get(rect.Y)) return false;
    rects.push_back(rect);
  }
  // Both ids index the custom rectangles, so with 3 rectangles an id of 3 is refused. The value
  // -1, meaning no rectangle was registered, passes.
  if (cursors_id >= static_cast<int32_t>(rect_count) || lines_id >= static_cast<int32_t>(rect_count)) return false;

  // Read everything before touching the fonts, so a refused image leaves the atlas as it was.
  struct FontOutput {
    float size, ascent, descent;
    int32_t surface;
    ImWchar fallback, ellipsis, dot;
    std::vector<GlyphRecord> glyphs;
  };
  std::vector<FontOutput> fonts(font_count);
  for (uint32_t i = 0; i < font_count; ++i) {
    FontOutput& f = fonts[i];
    uint32_t glyph_count = 0;
    if (!r.get(f.size) || !r.get(f.ascent) || !r.get(f.descent) || !r.get(f.surface) || !r.get(f.fallback) ||
        !r.get(f.ellipsis) || !r.get(f.dot) || !r.get(glyph_count) || glyph_count > 0x10000) {
      return false;
    }
    // Baked from other fonts or sizes: the glyphs would not belong to the fonts asked for.
    if (f.size != atlas.ConfigData[static_cast<int>(i)].SizePixels) return false;
    // The count was limited to 65536 above, so a corrupt value can request at most about 2.6 MB
    // here.
    f.glyphs.resize(glyph_count);
    for (GlyphRecord& g : f.glyphs) {
      if (!r.get(g)) return false;
    }
  }
  // Owns the pixels until the atlas takes them, so the failing return below frees them too.
  PixelBuffer pixels;
  const size_t pixel_count = size_t{width} * size_t{height};
  pixels.data = static_cast<unsigned char*>(IM_ALLOC(pixel_count));
  // The pixels must end the image exactly: leftover bytes are refused just like missing ones.
  if (!r.get_bytes(pixels.data, pixel_count) || !r.at_end()) return false;

  // What building does, with the baked results (fonts set up, custom rectangles, lookup tables).
  atlas.ClearTexData();
  atlas.TexPixelsAlpha8 = pixels.data;
  // The atlas now owns the buffer; without this reset the destructor would free it a second time.
  pixels.data = nullptr;
  atlas.TexWidth = static_cast<int>(width);
  atlas.TexHeight = static_cast<int>(height);
  atlas.TexUvScale = ImVec2(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
  atlas.TexUvWhitePixel = white;
  for (int i = 0; i < kLineUvCount; ++i) atlas.TexUvLines[i] = lines[i];
  // Replaces whatever rectangles the atlas had, because the two ids below are positions in the
  // baked list.
  atlas.CustomRects.swap(rects);
  atlas.PackIdMouseCursors = cursors_id;
  atlas.PackIdLines = lines_id;
  for (uint32_t i = 0; i < font_count; ++i) {
    const FontOutput& f = fonts[i];
    ImFont* font = atlas.Fonts[static_cast<int>(i)];
    // Must come before the assignments below, since it resets the size, metrics, glyphs and
    // container pointer.
    font->ClearOutputData();
    font->FontSize = f.size;
    font->ConfigData = &atlas.ConfigData[static_cast<int>(i)];
    font->ConfigDataCount = 1;
    font->ContainerAtlas = &atlas;
    font->Ascent = f.ascent;
    font->Descent = f.descent;
    font->MetricsTotalSurface = f.surface;
    font->FallbackChar = f.fallback;
    font->Glyphs.reserve(static_cast<int>(f.glyphs.size()));
    for (const GlyphRecord& g : f.glyphs) {
      ImFontGlyph glyph;
      // Masks off the two flag bits: 0x40000041 gives codepoint 0x41, visible 1 and coloured 0.
      glyph.Codepoint = g.codepoint_and_flags & 0x3fffffffu;
      glyph.Visible = (g.codepoint_and_flags >> 30) & 1u;
      glyph.Colored = (g.codepoint_and_flags >> 31) & 1u;
      glyph.AdvanceX = g.advance_x;
      glyph.X0 = g.x0;
      glyph.Y0 = g.y0;
      glyph.X1 = g.x1;
      glyph.Y1 = g.y1;
      glyph.U0 = g.u0;
      glyph.V0 = g.v0;
      glyph.U1 = g.u1;
      glyph.V1 = g.v1;
      font->Glyphs.push_back(glyph);
    }
    // Derives the codepoint lookup from the glyph list, so it runs after the last glyph is added.
    // FallbackChar is already set by then because the fallback glyph is resolved from it.
    font->BuildLookupTable();
    // Building the table may pick special characters of its own, so the baked choices are written
    // after it.
    font->FallbackChar = f.fallback;
    font->EllipsisChar = f.ellipsis;
    font->DotChar = f.dot;
  }
  // Set last, when texture, rectangles and fonts are all in place, as it marks the atlas as built.
  atlas.TexReady = true;
  return true;
}

}  // namespace brv::ui
