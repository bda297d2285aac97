// The remote picture as an OpenGL texture. Main thread, with the window's GL context current.
#pragma once

#include <memory>

#include "ui/remote_texture.h"

namespace brv::ui {

std::unique_ptr<RemoteTextureFactory> make_gl_texture_factory();

}  // namespace brv::ui
