#include "ui/gl_remote_texture.h"

#include <cstdint>

#include <GL/gl.h>
#include <imgui.h>

namespace brv::ui {

namespace {

// Blending a full-window picture is a large share of a frame for a software renderer, and the picture
// has nothing to show through: it is drawn with blending off, and the renderer's state restored after.
void disable_blending(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

// Only GL 1.1/1.2 calls: the window's core context offers them through libGL directly.
class GlRemoteTexture final : public RemoteTexture {
 public:
  explicit GlRemoteTexture(const VideoFrame& frame) {
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    replace(frame);
  }
  ~GlRemoteTexture() override { glDeleteTextures(1, &id_); }
  GlRemoteTexture(const GlRemoteTexture&) = delete;
  GlRemoteTexture& operator=(const GlRemoteTexture&) = delete;

  void replace(const VideoFrame& frame) override {
    // The session promises width x height x 4 bytes; a shorter buffer is never read past its end.
    if (frame.rgba.size() < static_cast<size_t>(frame.width) * frame.height * 4) return;
    glBindTexture(GL_TEXTURE_2D, id_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const auto w = static_cast<GLsizei>(frame.width);
    const auto h = static_cast<GLsizei>(frame.height);
    if (frame.width == width_ && frame.height == height_) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
      width_ = frame.width;
      height_ = frame.height;
    }
  }
  void draw(ImDrawList& dl, const ImVec2& min, const ImVec2& max) const override {
    dl.AddCallback(disable_blending, nullptr);
    dl.AddImage(texture_id(), min, max);
    dl.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  }
  void* texture_id() const override { return reinterpret_cast<void*>(static_cast<intptr_t>(id_)); }
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }

 private:
  GLuint id_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

class GlTextureFactory final : public RemoteTextureFactory {
 public:
  std::unique_ptr<RemoteTexture> create(const VideoFrame& frame) override {
    return std::make_unique<GlRemoteTexture>(frame);
  }
};

}  // namespace

std::unique_ptr<RemoteTextureFactory> make_gl_texture_factory() { return std::make_unique<GlTextureFactory>(); }

}  // namespace brv::ui
