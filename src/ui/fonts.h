// The embedded faces, baked once into the font atlas at every size the screens use.
//
// Sizes are em sizes (the design states its faces have 1000 units per em); the toolkit's size is the
// height from ascender to descender, so each face is baked at em x (ascender - descender) / units per em.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace brv::ui {

enum class Face : uint8_t { kRegular, kSemibold, kMono };

// The font file embedded for a face (unmodified Inter Regular, Inter SemiBold, JetBrains Mono Regular).
std::span<const uint8_t> embedded_font(Face face);

// Every size baked for a face, ascending.
std::span<const float> baked_sizes(Face face);

// (ascender - descender) / units per em of a TrueType or OpenType file; 0 when it cannot be read.
float em_to_height_factor(std::span<const uint8_t> font_file);

class FontBook {
 public:
  FontBook() = default;
  // Adds every face at every baked size to `atlas` (which keeps pointers to the embedded data without
  // owning it). The atlas still has to be built. Main thread.
  static FontBook install(ImFontAtlas& atlas);
  // Builds an atlas `install` filled: restored from `baked` (an image of the same fonts, see
  // font_atlas_image.h) when it fits, else rasterised. Leaves the alpha texture in the atlas. Any
  // thread, as long as nothing else uses the atlas meanwhile.
  static void build(ImFontAtlas& atlas, std::span<const uint8_t> baked);

  // The font of `face` baked at `size`, or nullptr when that size was not baked.
  ImFont* find(Face face, float size) const;
  // The same, for sizes the code knows to be baked: asking for another size is a programming error and
  // aborts with a message rather than drawing in a wrong size.
  ImFont* get(Face face, float size) const;
  // The em-to-height factor applied to a face.
  float factor(Face face) const { return factors_[static_cast<int>(face)]; }

 private:
  struct Entry {
    Face face;
    float size;
    ImFont* font;
  };
  std::vector<Entry> entries_;
  float factors_[3] = {0, 0, 0};
};

}  // namespace brv::ui
