// The X11 input facility: XTest fake events on a connection of its own.
//
// Characters that no key of the current keymap produces are typed through a spare keycode (one with no
// keysyms) that is remapped to the character for the key press and mapped back to nothing afterwards.
//
// Threading: used by one thread at a time (the input backend's mutex).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; brv::Status below

#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "input/input_facility.h"
#include "input/x11/x11_keysyms.h"
#include "lazy/brv_lazy_xtst.h"
#include "x11/x11_connection.h"

namespace brv {

namespace {

// Time the receiving clients get to look up a remapped key before its mapping is taken back.
constexpr auto kRemapSettle = std::chrono::milliseconds(100);

unsigned int x_button(MouseBtn b) {
  switch (b) {
    case MouseBtn::kLeft: return 1;
    case MouseBtn::kMiddle: return 2;
    case MouseBtn::kRight: return 3;
  }
  return 1;
}

class X11InputFacility : public InputFacility {
 public:
  explicit X11InputFacility(std::unique_ptr<X11Connection> conn) : conn_(std::move(conn)) {
    XDisplayKeycodes(dpy(), &min_keycode_, &max_keycode_);
  }

  ~X11InputFacility() override {
    if (conn_->broken()) return;
    // Keys still held through a remapped keycode: let go and restore their mapping.
    for (const auto& [sym, code] : held_remaps_) {
      XTestFakeKeyEvent(dpy(), code, False, CurrentTime);
      unmap_spare(code);
    }
    XSync(dpy(), False);
  }

  Status move_abs(int32_t x, int32_t y) override {
    return run("move pointer", [&] { XTestFakeMotionEvent(dpy(), -1, x, y, CurrentTime); });
  }

  Status button(MouseBtn b, bool down) override {
    return run("press button", [&] { XTestFakeButtonEvent(dpy(), x_button(b), down, CurrentTime); });
  }

  Status click(MouseBtn b) override {
    return run("click button", [&] {
      XTestFakeButtonEvent(dpy(), x_button(b), True, CurrentTime);
      XTestFakeButtonEvent(dpy(), x_button(b), False, CurrentTime);
    });
  }

  Status wheel(WheelAxis axis, int32_t steps) override {
    const unsigned int b = axis == WheelAxis::kVertical ? (steps > 0 ? 5 : 4) : (steps > 0 ? 7 : 6);
    const int64_t count = steps < 0 ? -int64_t{steps} : steps;
    return run("scroll", [&] {
      for (int64_t i = 0; i < count; ++i) {
        XTestFakeButtonEvent(dpy(), b, True, CurrentTime);
        XTestFakeButtonEvent(dpy(), b, False, CurrentTime);
      }
    });
  }

  Status key(const OsKey& key, bool down) override {
    BRV_CHECK(conn_->check_alive());
    const KeySym sym = os_key_to_keysym(key);
    if (sym == NoSymbol) return Error("key has no X keysym", ErrorKind::kUnsupported);
    KeyCode code = XKeysymToKeycode(dpy(), sym);
    // A key that gives the symbol only with a third-level modifier (AltGr) does not count: the spare
    // keycode gives it without one.
    if (code != 0 && XkbKeycodeToKeysym(dpy(), code, 0, 0) != sym && XkbKeycodeToKeysym(dpy(), code, 0, 1) != sym) {
      code = 0;
    }
    if (code == 0) {
      auto held = held_remaps_.find(sym);
      if (down && held == held_remaps_.end()) {
        BRV_TRY(code, map_spare(sym));
        held_remaps_[sym] = code;
      } else if (held != held_remaps_.end()) {
        code = held->second;
      } else {
        return {};  // releasing a character that was never pressed
      }
    }
    X11ErrorTrap trap(*conn_);
    XTestFakeKeyEvent(dpy(), code, down, CurrentTime);
    Status st = trap.finish("press key");
    if (!down) {
      auto held = held_remaps_.find(sym);
      if (held != held_remaps_.end()) {
        std::this_thread::sleep_for(kRemapSettle);
        unmap_spare(held->second);
        held_remaps_.erase(held);
        if (!conn_->broken()) XSync(dpy(), False);
      }
    }
    return st;
  }

  Status text(const std::string& utf8) override {
    BRV_CHECK(conn_->check_alive());
    const KeyCode shift = XKeysymToKeycode(dpy(), XK_Shift_L);
    // Characters outside the keymap keep their spare keycode for the whole text; the mappings are
    // taken back once at the end (or when the spares run out), after the clients had time to read them.
    std::map<KeySym, KeyCode> remapped;
    struct Restore {
      X11InputFacility* self;
      std::map<KeySym, KeyCode>* remapped;
      ~Restore() { self->restore_remaps(*remapped); }
    } restore{this, &remapped};
    for (size_t pos = 0; pos < utf8.size();) {
      const Utf8Unit unit = utf8_decode_at(utf8, pos);
      pos += unit.len;
      const char32_t c = unit.scalar;  // U+FFFD for an invalid sequence
      KeySym sym;
      if (c == U'\n') {
        sym = XK_Return;
      } else if (c == U'\t') {
        sym = XK_Tab;
      } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
        continue;  // other control characters have no key
      } else {
        sym = char_to_keysym(c);
      }
      BRV_CHECK(type_keysym(sym, shift, remapped));
    }
    return {};
  }

 private:
  Display* dpy() const { return conn_->display(); }

  template <class F>
  Status run(const char* step, F&& f) {
    BRV_CHECK(conn_->check_alive());
    X11ErrorTrap trap(*conn_);
    f();
    return trap.finish(step);
  }

  // Presses and releases the key that produces sym: at level 0 as it is, at level 1 with Shift, otherwise
  // through a spare keycode mapped to sym (recorded in remapped).
  Status type_keysym(KeySym sym, KeyCode shift, std::map<KeySym, KeyCode>& remapped) {
    KeyCode code = XKeysymToKeycode(dpy(), sym);
    bool with_shift = false;
    if (auto it = remapped.find(sym); it != remapped.end()) {
      code = it->second;
    } else if (code != 0 && XkbKeycodeToKeysym(dpy(), code, 0, 0) == sym) {
    } else if (code != 0 && shift != 0 && XkbKeycodeToKeysym(dpy(), code, 0, 1) == sym) {
      with_shift = true;
    } else {
      auto spare = map_spare(sym, remapped);
      if (!spare.ok() && !remapped.empty()) {
        restore_remaps(remapped);  // out of spare keycodes: free them and try once more
        spare = map_spare(sym, remapped);
      }
      if (!spare.ok()) return std::move(spare).error();
      code = *spare;
      remapped[sym] = code;
      XSync(dpy(), False);
    }
    return run("type key", [&] {
      if (with_shift) XTestFakeKeyEvent(dpy(), shift, True, CurrentTime);
      XTestFakeKeyEvent(dpy(), code, True, CurrentTime);
      XTestFakeKeyEvent(dpy(), code, False, CurrentTime);
      if (with_shift) XTestFakeKeyEvent(dpy(), shift, False, CurrentTime);
    });
  }

  void restore_remaps(std::map<KeySym, KeyCode>& remapped) {
    if (remapped.empty()) return;
    if (!conn_->broken()) XSync(dpy(), False);
    std::this_thread::sleep_for(kRemapSettle);
    for (const auto& [sym, code] : remapped) unmap_spare(code);
    remapped.clear();
    if (!conn_->broken()) XSync(dpy(), False);
  }

  // Finds a keycode with no keysyms that neither a held key nor the current text uses and maps it to
  // sym on both levels.
  Result<KeyCode> map_spare(KeySym sym, const std::map<KeySym, KeyCode>& in_text = {}) {
    int per_code = 0;
    const int count = max_keycode_ - min_keycode_ + 1;
    KeySym* map = XGetKeyboardMapping(dpy(), KeyCode(min_keycode_), count, &per_code);
    if (map == nullptr) return Error("cannot read the keyboard mapping", ErrorKind::kIo);
    KeyCode spare = 0;
    for (int i = count - 1; i >= 0 && spare == 0; --i) {
      bool empty = true;
      for (int j = 0; j < per_code; ++j) empty = empty && map[i * per_code + j] == NoSymbol;
      const KeyCode candidate = KeyCode(min_keycode_ + i);
      bool in_use = false;
      for (const auto& [s, c] : held_remaps_) in_use = in_use || c == candidate;
      for (const auto& [s, c] : in_text) in_use = in_use || c == candidate;
      if (empty && !in_use) spare = candidate;
    }
    XFree(map);
    if (spare == 0) return Error("no spare keycode to type the character", ErrorKind::kUnsupported);
    KeySym syms[2] = {sym, sym};
    X11ErrorTrap trap(*conn_);
    XChangeKeyboardMapping(dpy(), spare, 2, syms, 1);
    BRV_CHECK(trap.finish("remap spare key"));
    return spare;
  }

  void unmap_spare(KeyCode code) {
    if (conn_->broken()) return;
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(dpy(), code, 2, none, 1);
  }

  std::unique_ptr<X11Connection> conn_;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  std::map<KeySym, KeyCode> held_remaps_;
};

}  // namespace

Result<std::unique_ptr<InputFacility>> InputFacility::Create() {
  BRV_CHECK(load_xtst_library());
  BRV_TRY(auto conn, X11Connection::Open());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(conn->display(), &event_base, &error_base, &major, &minor)) {
    return Error("the X server has no XTEST extension", ErrorKind::kUnsupported);
  }
  return std::unique_ptr<InputFacility>(new X11InputFacility(std::move(conn)));
}

}  // namespace brv
