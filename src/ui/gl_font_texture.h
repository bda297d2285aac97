// The font atlas as an OpenGL texture of one byte per pixel. The toolkit's renderer would upload the
// atlas as RGBA (white with each glyph's coverage as alpha): four bytes a pixel and a conversion pass
// first, a large share of opening the window on a software renderer for an atlas this size. Instead the
// renderer makes its objects with a 1 x 1 white stand-in, and the atlas goes up as one red channel that
// the texture's swizzle reads as (1, 1, 1, coverage): what the renderer's shader sees is unchanged.
// Main thread, with the window's GL context current.
#pragma once

#include <cstdint>

struct ImFontAtlas;

namespace brv::ui {

class GlFontTexture {
 public:
  // Makes the renderer's device objects (its backend initialised, none made yet) and the font texture
  // from `atlas`'s alpha pixels, and hands it to the atlas. An atlas without alpha pixels is left to
  // the renderer as before.
  explicit GlFontTexture(ImFontAtlas& atlas);
  ~GlFontTexture();
  GlFontTexture(const GlFontTexture&) = delete;
  GlFontTexture& operator=(const GlFontTexture&) = delete;

 private:
  uint32_t id_ = 0;
};

}  // namespace brv::ui
