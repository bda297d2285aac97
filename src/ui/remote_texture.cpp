/*
 * Supplies the default way to draw a remote picture, as one image stretched over the given
 * rectangle, and a stand-alone texture class that stores dimensions without pixels.
 */
#include "ui/remote_texture.h"

#include <imgui.h>

namespace brv::ui {

void RemoteTexture::draw(ImDrawList& dl, const ImVec2& min, const ImVec2& max) const {
  dl.AddImage(texture_id(), min, max);
}

namespace {

class SizingTexture final : public RemoteTexture {
 public:
  // The virtual call resolves to this class's own replace, and the size fields are already
  // initialised when it runs.
  explicit SizingTexture(const VideoFrame& frame) { replace(frame); }
  void replace(const VideoFrame& frame) override {
    width_ = frame.width;
    height_ = frame.height;
  }
  void* texture_id() const override { return nullptr; }
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

class SizingTextureFactory final : public RemoteTextureFactory {
 public:
  std::unique_ptr<RemoteTexture> create(const VideoFrame& frame) override {
    return std::make_unique<SizingTexture>(frame);
  }
};

}  // namespace

std::unique_ptr<RemoteTextureFactory> make_sizing_texture_factory() { return std::make_unique<SizingTextureFactory>(); }

}  // namespace brv::ui
