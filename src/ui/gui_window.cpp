#include "ui/gui_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "lazy/brv_lazy_glfw.h"
#include "lazy/brv_lazy_opengl.h"
#include "ui/font_atlas_image.h"
#include "ui/gl_font_texture.h"
#include "ui/gl_remote_texture.h"
#include "ui/layout_settle.h"
#include "ui/real_session_facade.h"

namespace brv::ui {

namespace {

// The window system's own text for its last error on this thread, else `fallback`.
Error gui_error(const char* fallback) {
  const char* text = nullptr;
  glfwGetError(&text);
  return Error("GUI error: " + std::string(text != nullptr ? text : fallback));
}

// What the callbacks feed; reached through the window's user pointer.
struct WindowInput {
  InputQueue queue;
  bool touched = false;  // any input since the last frame, including pointer moves
};

WindowInput& input_of(GLFWwindow* w) { return *static_cast<WindowInput*>(glfwGetWindowUserPointer(w)); }

void on_key(GLFWwindow* w, int key, int /*scancode*/, int action, int /*mods*/) {
  const KeyAction a = action == GLFW_PRESS ? KeyAction::kPress : action == GLFW_REPEAT ? KeyAction::kRepeat
                                                                                       : KeyAction::kRelease;
  input_of(w).queue.push(KeyEvent{key, a});
  input_of(w).touched = true;
}
void on_char(GLFWwindow* w, unsigned int c) {
  input_of(w).queue.push(CharEvent{static_cast<char32_t>(c)});
  input_of(w).touched = true;
}
void on_button(GLFWwindow* w, int button, int action, int /*mods*/) {
  input_of(w).queue.push(ButtonEvent{button, action == GLFW_PRESS});
  input_of(w).touched = true;
}
void on_scroll(GLFWwindow* w, double dx, double dy) {
  input_of(w).queue.push(WheelEvent{dx, dy});
  input_of(w).touched = true;
}
void on_focus(GLFWwindow* w, int focused) {
  if (!focused) input_of(w).queue.push(FocusLostEvent{});
  input_of(w).touched = true;
}
void on_cursor(GLFWwindow* w, double, double) { input_of(w).touched = true; }
void on_enter(GLFWwindow* w, int) { input_of(w).touched = true; }
// The window system lost the window's content (first map, uncovered, resized): draw again.
void on_refresh(GLFWwindow* w) { input_of(w).touched = true; }
void on_resize(GLFWwindow* w, int, int) { input_of(w).touched = true; }

// The frame just rendered, before it is presented: RGBA, rows top to bottom, opaque.
std::vector<uint8_t> read_back_buffer(int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  // What the screen shows is opaque, whatever blending left in the alpha channel.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  // GL rows run bottom to top.
  const size_t row = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h / 2; ++y) {
    std::swap_ranges(rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
                     rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                     rgba.begin() + static_cast<std::ptrdiff_t>((h - 1 - y) * row));
  }
  return rgba;
}

// Replaces the record file whole (written aside, then renamed), so a reader never sees half a frame.
void write_record_file(const std::string& path, const WidgetRecorder& recorder, uint64_t frame) {
  const std::string aside = path + ".part";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << recorder.serialize(frame);
    if (!out) return;
  }
  std::rename(aside.c_str(), path.c_str());
}

// Owns the window and the toolkit's context, torn down in reverse order.
struct WindowResources {
  GLFWwindow* window = nullptr;
  bool glfw_backend = false;
  bool gl_backend = false;
  std::optional<GlFontTexture> font_texture;  // needs the window's GL context
  ~WindowResources() {
    font_texture.reset();
    if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
    if (glfw_backend) ImGui_ImplGlfw_Shutdown();
    if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
    if (window != nullptr) glfwDestroyWindow(window);
    glfwTerminate();
  }
};

}  // namespace

Status run_window(std::shared_ptr<Runtime> runtime, LaunchOptions launch, const WindowHooks& hooks) {
  // The window's libraries are bound on first use; a missing one is this error, not a crash later.
  BRV_CHECK(load_glfw_library());
  BRV_CHECK(load_opengl_library());
  glfwGetError(nullptr);  // forget errors of an earlier window
  if (!glfwInit()) return gui_error("could not initialise the window system");
  WindowResources res;

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is saved between runs
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a caret frozen in its hidden phase would vanish on Home
  // Keys repeat when the operating system repeats them (KeyLatch), never on the toolkit's own timer.
  io.KeyRepeatDelay = 1e9f;
  io.KeyRepeatRate = 1e9f;
  const FontBook fonts = FontBook::install(*io.Fonts);
  io.FontDefault = fonts.get(Face::kRegular, 13.5f);
  // Restoring the atlas the build baked still takes a few milliseconds, so it runs on its own thread
  // while the window and its GL context are made. Nothing on this thread touches the toolkit until it
  // is joined; declared after `res`, it is joined before `res` goes.
  std::jthread baker([atlas = io.Fonts] { FontBook::build(*atlas, prebaked_font_atlas()); });

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  res.window = glfwCreateWindow(960, 620, "Brivantale", nullptr, nullptr);
  if (res.window == nullptr) return gui_error("could not create the window");
  glfwSetWindowSizeLimits(res.window, 680, 460, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(res.window);
  glfwSwapInterval(1);
  baker.join();

  WindowInput input;
  glfwSetWindowUserPointer(res.window, &input);
  // Installed before the toolkit's backend, which calls them after its own handlers.
  glfwSetKeyCallback(res.window, on_key);
  glfwSetCharCallback(res.window, on_char);
  glfwSetMouseButtonCallback(res.window, on_button);
  glfwSetScrollCallback(res.window, on_scroll);
  glfwSetWindowFocusCallback(res.window, on_focus);
  glfwSetCursorPosCallback(res.window, on_cursor);
  glfwSetCursorEnterCallback(res.window, on_enter);
  glfwSetWindowRefreshCallback(res.window, on_refresh);
  glfwSetFramebufferSizeCallback(res.window, on_resize);

  res.glfw_backend = ImGui_ImplGlfw_InitForOpenGL(res.window, true);
  res.gl_backend = ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!res.glfw_backend || !res.gl_backend) return gui_error("could not start the OpenGL renderer");
  res.font_texture.emplace(*io.Fonts);

  std::unique_ptr<SessionFacade> real;
  SessionFacade* sessions = hooks.sessions;
  if (sessions == nullptr) {
    real = make_real_session_facade(runtime);
    sessions = real.get();
  }
  const std::unique_ptr<RemoteTextureFactory> textures = make_gl_texture_factory();
  const AppMaker make_app = [&fonts, &textures](SessionFacade& s, LaunchOptions l) {
    std::unique_ptr<App> made =
        create_app(s, fonts, ImGui::GetStyle(), std::move(l), std::getenv("USER"), std::getenv("USERNAME"));
    made->textures = textures.get();
    return made;
  };
  std::unique_ptr<App> app = make_app(*sessions, std::move(launch));
  if (hooks.on_start) hooks.on_start(*app);

  WidgetRecorder record_for_file;
  const char* record_file = std::getenv(kWidgetRecordFileEnv);
  WidgetRecorder* recorder = hooks.recorder;
  if (recorder == nullptr && record_file != nullptr && *record_file != '\0') recorder = &record_for_file;

  KeyLatch latch;
  LayoutSettle settle;
  // Input takes effect in the frame that reads it and the one after: draw two more.
  int extra_frames = 2;
  for (uint64_t frame = 0; !glfwWindowShouldClose(res.window); ++frame) {
    if (hooks.max_frames != 0 && frame >= hooks.max_frames) break;
    if (frame == 0 || extra_frames > 0 || hooks.continuous) {
      glfwPollEvents();
    } else if (const std::optional<Clock::duration> wait = next_frame_wait(*app)) {
      // Whole milliseconds, rounded up: waking a little early would only draw a frame that changes
      // nothing and wait again.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait);
      if (ms.count() > 0) {
        glfwWaitEventsTimeout(std::chrono::duration<double>(ms).count());
      } else {
        glfwPollEvents();
      }
    } else {
      glfwWaitEvents();
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<InputEvent> events = input.queue.take();
    if (input.touched) {
      extra_frames = 2;
      input.touched = false;
    } else if (frame > 0 && extra_frames > 0) {
      --extra_frames;
    }
    latch.apply(io, events);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    update_app(*app, events, recorder);
    ImGui::Render();
    // A banner, a toast or a card that came or went this frame is placed for good only a frame or two
    // later: draw on, without waiting for input, until the layout is at rest.
    if (settle.moved()) extra_frames = std::max(extra_frames, 1);
    int w = 0, h = 0;
    glfwGetFramebufferSize(res.window, &w, &h);
    glViewport(0, 0, w, h);
    const Straight bg = to_straight(palette_for(app->theme).panel);
    glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    PresentedFrame presented{frame, {}, w, h, {}};
    if (hooks.capture && hooks.capture(frame)) presented.rgba = read_back_buffer(w, h);
    glfwSwapBuffers(res.window);
    // Written once the frame is on its way to the screen: a test that finds a widget in the record and
    // then reads the screen's pixels must not see the frame before.
    if (recorder == &record_for_file) write_record_file(record_file, record_for_file, frame);
    presented.time = std::chrono::steady_clock::now() - started;
    if (hooks.on_frame) hooks.on_frame(presented);
    if (hooks.replace_app) hooks.replace_app(presented, app, make_app);
    if (hooks.keep_running && !hooks.keep_running()) break;
  }
  // Closing is not leaving: dropping the app drops the host's command queue (the host stops) and a
  // viewer's bridge (its discovery file goes), without a room deletion or a disconnect request.
  app.reset();
  return {};
}

}  // namespace brv::ui
