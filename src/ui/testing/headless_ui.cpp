/*
 * Runs the toolkit with no window: the constructor sets up a context on fonts shared by the whole
 * process, and frame() turns a batch of input events into the toolkit's input state, runs the
 * caller's body and ends the frame. The order inside a frame matters, because NewFrame reads that
 * input state: events, mouse position and press latch must be in place before it. Render closes
 * the frame, and its draw data is not sent anywhere.
 */
#include "ui/testing/headless_ui.h"

#include "base/utf8.h"
#include "ui/font_atlas_image.h"

namespace brv::ui::testing {

namespace {

struct SharedFonts {
  ImFontAtlas atlas;
  FontBook book;
  SharedFonts() {
    book = FontBook::install(atlas);
    FontBook::build(atlas, prebaked_font_atlas());
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Has the atlas build its pixels if it has not yet, since NewFrame asserts that the fonts are
    // built. The pixels stay the atlas's own, so nothing is freed here.
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
  }
};

SharedFonts& shared_fonts() {
  static SharedFonts fonts;  // built once per test process: baking takes a noticeable moment
  return fonts;
}

const char* get_clipboard(void* user) { return static_cast<HeadlessUi*>(user)->clipboard.c_str(); }
void set_clipboard(void* user, const char* text) { static_cast<HeadlessUi*>(user)->clipboard = text; }

}  // namespace

const FontBook& HeadlessUi::fonts() { return shared_fonts().book; }

HeadlessUi::HeadlessUi(ImVec2 display) {
  SharedFonts& shared = shared_fonts();
  // The context borrows the atlas, so destroying the context leaves the fonts for the next
  // HeadlessUi.
  context_ = ImGui::CreateContext(&shared.atlas);
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Without a file name the toolkit neither loads nor saves window layout, so none carries over
  // from an earlier run.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  // A fixed step: toolkit time moves 1/30 s per frame, however long the frame really takes.
  io.DeltaTime = 1.0f / 30;
  io.ConfigInputTextCursorBlink = false;
  // Delays this long keep a held key from repeating.
  io.KeyRepeatDelay = 1e9f;
  io.KeyRepeatRate = 1e9f;
  io.FontDefault = shared.book.get(Face::kRegular, 13.5f);
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  // The key map of the window's backend: GLFW key codes.
  io.KeyMap[ImGuiKey_Tab] = 258;
  io.KeyMap[ImGuiKey_LeftArrow] = 263;
  io.KeyMap[ImGuiKey_RightArrow] = 262;
  io.KeyMap[ImGuiKey_UpArrow] = 265;
  io.KeyMap[ImGuiKey_DownArrow] = 264;
  io.KeyMap[ImGuiKey_PageUp] = 266;
  io.KeyMap[ImGuiKey_PageDown] = 267;
  io.KeyMap[ImGuiKey_Home] = 268;
  io.KeyMap[ImGuiKey_End] = 269;
  io.KeyMap[ImGuiKey_Insert] = 260;
  io.KeyMap[ImGuiKey_Delete] = 261;
  io.KeyMap[ImGuiKey_Backspace] = 259;
  io.KeyMap[ImGuiKey_Space] = 32;
  io.KeyMap[ImGuiKey_Enter] = 257;
  io.KeyMap[ImGuiKey_Escape] = 256;
  io.KeyMap[ImGuiKey_KeyPadEnter] = 335;
  io.KeyMap[ImGuiKey_A] = 65;
  io.KeyMap[ImGuiKey_C] = 67;
  io.KeyMap[ImGuiKey_V] = 86;
  io.KeyMap[ImGuiKey_X] = 88;
  io.KeyMap[ImGuiKey_Y] = 89;
  io.KeyMap[ImGuiKey_Z] = 90;
  // The clipboard functions get this object as a raw pointer, so it must stay at its address while
  // the context lives.
  io.ClipboardUserData = this;
  io.GetClipboardTextFn = get_clipboard;
  io.SetClipboardTextFn = set_clipboard;
}

HeadlessUi::~HeadlessUi() { ImGui::DestroyContext(context_); }

void HeadlessUi::frame(std::span<const InputEvent> events,
                       const std::function<void(std::span<const InputEvent>)>& body) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // What the backend's callbacks and its NewFrame do.
  for (int b : mouse_pressed_) io.MouseDown[b] = false;
  mouse_pressed_.clear();
  bool pressed_now[3] = {false, false, false};
  for (const InputEvent& e : events) {
    if (const auto* k = std::get_if<KeyEvent>(&e)) {
      // Press and repeat both count as down; only a release lifts the key.
      io.KeysDown[k->key] = k->action != KeyAction::kRelease;
    } else if (const auto* c = std::get_if<CharEvent>(&e)) {
      io.AddInputCharacter(static_cast<unsigned int>(c->code_point));
    } else if (const auto* b = std::get_if<ButtonEvent>(&e)) {
      if (b->button >= 0 && b->button < 3) {
        if (b->down) pressed_now[b->button] = true;
        io.MouseDown[b->button] = b->down;
      }
    } else if (const auto* w = std::get_if<WheelEvent>(&e)) {
      io.MouseWheelH += static_cast<float>(w->dx);
      io.MouseWheel += static_cast<float>(w->dy);
    } else if (std::holds_alternative<FocusLostEvent>(e)) {
      io.AddFocusEvent(false);
    }
  }
  for (int b = 0; b < 3; ++b) {
    if (pressed_now[b] && !io.MouseDown[b]) {  // pressed and released in one batch: seen for one frame
      // The toolkit compares button state from frame to frame and would otherwise miss the click.
      // The next call lets go of the button before it applies its own events.
      io.MouseDown[b] = true;
      mouse_pressed_.push_back(b);
    }
  }
  io.MousePos = mouse_;
  latch_.apply(io, events);
  ImGui::NewFrame();
  body(events);
  ImGui::Render();
}

}  // namespace brv::ui::testing
