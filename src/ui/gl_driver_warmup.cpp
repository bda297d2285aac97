#include "ui/gl_driver_warmup.h"

#include <thread>

#include "base/shared_library.h"

// Last: Xlib defines macros (Status, None) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace brv::ui {

namespace {

// GLX's entry points, looked up at run time: the window reaches GL through the window system library,
// and this file must not add a link of its own to the program.
struct GlxCalls {
  using GetFbConfigs = void** (*)(Display*, int, int*);
  GetFbConfigs get_fb_configs = nullptr;
};

// Asks the screen's GLX vendor for its frame buffer configurations, which makes it load and set up its
// driver for the screen.
void load_driver(Display* display) {
  auto glx = SharedLibrary::open("libGLX.so.0");
  if (!glx) glx = SharedLibrary::open("libGL.so.1");
  if (!glx) return;
  GlxCalls calls;
  glx->resolve("glXGetFBConfigs", calls.get_fb_configs);
  if (!glx->finish().ok()) return;
  int count = 0;
  void** configs = calls.get_fb_configs(display, DefaultScreen(display), &count);
  if (configs != nullptr) XFree(configs);
}

}  // namespace

struct GlDriverWarmUp::State {
  Display* display = nullptr;
  std::thread loader;
};

GlDriverWarmUp::GlDriverWarmUp() : state_(std::make_unique<State>()) {
  // Xlib is thread-safe by default since libX11 1.8; earlier versions need this before any connection.
  XInitThreads();
  state_->display = XOpenDisplay(nullptr);
  if (state_->display == nullptr) return;
  state_->loader = std::thread([display = state_->display] { load_driver(display); });
}

GlDriverWarmUp::~GlDriverWarmUp() {
  if (state_->loader.joinable()) state_->loader.join();
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

}  // namespace brv::ui
