// The remote picture's GPU texture behind a small interface, so the canvas runs in the headless
// harness (no GL) as it does in the window. Main thread only (the GL context's thread).
#pragma once

#include <cstdint>
#include <memory>

#include "codec/video_frame.h"

struct ImDrawList;
struct ImVec2;

namespace brv::ui {

class RemoteTexture {
 public:
  virtual ~RemoteTexture() = default;
  // Replaces the whole picture with `frame`, whose size may differ from the last one.
  virtual void replace(const VideoFrame& frame) = 0;
  // What the toolkit draws (its ImTextureID).
  virtual void* texture_id() const = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // Draws the picture over min-max of `dl`. A remote screen is opaque: an implementation may replace
  // what is under it rather than blend over it.
  virtual void draw(ImDrawList& dl, const ImVec2& min, const ImVec2& max) const;
};

// Makes the texture at the first frame of a session: linear filtering, clamp to edge, no mipmaps,
// straight-alpha RGBA.
class RemoteTextureFactory {
 public:
  virtual ~RemoteTextureFactory() = default;
  virtual std::unique_ptr<RemoteTexture> create(const VideoFrame& frame) = 0;
};

// A texture that only remembers the picture's size: what the canvas uses when no GPU is at hand (the
// headless harness). Its id is null.
std::unique_ptr<RemoteTextureFactory> make_sizing_texture_factory();

}  // namespace brv::ui
