#include "ui/gl_font_texture.h"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

namespace brv::ui {

GlFontTexture::GlFontTexture(ImFontAtlas& atlas) {
  if (atlas.TexPixelsAlpha8 == nullptr || atlas.TexPixelsRGBA32 != nullptr) return;
  // The renderer takes the atlas's RGBA pixels as they are when some are present: for the moment it
  // makes its objects, the atlas shows one white pixel.
  unsigned int white = 0xFFFFFFFFu;
  const int width = atlas.TexWidth, height = atlas.TexHeight;
  atlas.TexPixelsRGBA32 = &white;
  atlas.TexWidth = atlas.TexHeight = 1;
  const bool made = ImGui_ImplOpenGL3_CreateDeviceObjects();
  atlas.TexPixelsRGBA32 = nullptr;
  atlas.TexWidth = width;
  atlas.TexHeight = height;
  if (!made) return;  // the renderer tries again at its next frame, with the whole atlas
  ImGui_ImplOpenGL3_DestroyFontsTexture();

  GLint last_texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, atlas.TexPixelsAlpha8);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  id_ = id;
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id)));
}

GlFontTexture::~GlFontTexture() {
  if (id_ == 0) return;
  const GLuint id = id_;
  glDeleteTextures(1, &id);
}

}  // namespace brv::ui
