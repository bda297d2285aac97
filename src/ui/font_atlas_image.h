// The font atlas as a build output: rasterising every face at every size takes longer than the rest of
// the window's start-up, so the build bakes the atlas once (tools/bake_font_atlas) and the program
// restores it from the embedded image instead of rasterising at run time.
//
// The image holds what building the atlas produces: the alpha texture, the custom
// rectangles (white pixel, cursors, line textures) with their coordinates, and each font's metrics and
// glyphs. It is only valid for the fonts it was baked from, in the same order at the same sizes; a
// restore checks that and refuses otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct ImFontAtlas;

namespace brv::ui {

// The image of a built atlas (`atlas.Build()` done, its alpha texture still held).
std::string serialize_font_atlas(const ImFontAtlas& atlas);

// Makes `atlas`, whose fonts were added but not built, as if it had been built, from `image`. False
// (the atlas left unbuilt, ready for a normal build) when the image is malformed or was baked from
// other fonts. Not thread-safe for one atlas.
bool restore_font_atlas(ImFontAtlas& atlas, std::span<const uint8_t> image);

// The image baked by the build for the fonts FontBook installs (empty when the build made none).
std::span<const uint8_t> prebaked_font_atlas();

}  // namespace brv::ui
