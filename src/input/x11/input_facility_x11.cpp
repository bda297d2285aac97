// The X11 input facility: XTest fake events on a connection of its own.
//
// Characters that no key of the current keymap produces are typed through spare keycodes (ones with no
// keysyms), each remapped to its character for as long as a text() call needs it and mapped back to
// nothing before the call returns. A client looks a key up in the keymap as it is when it reads the
// key's event, not as it was when the event was sent; so a remapped keycode is changed again only once
// the clients have read its events: the focused client is asked with a _NET_WM_PING sent behind them
// (toolkit applications answer it from their event loop, in order), and where it cannot be asked a
// fixed settle time stands in. Spares are reused least recently used first, so a character typed
// again soon keeps its keycode and a round trip is spent only when every spare is in use.
//
// Threading: used by one thread at a time (the input backend's mutex).
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; brv::Status below

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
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

// Time the receiving clients get to look up a remapped key before its mapping changes again, when the
// focused client cannot be asked whether it has read the key's events.
constexpr auto kRemapSettle = std::chrono::milliseconds(100);
// Longest wait for the focused client's answer to a ping. One that does not answer in time (hung, or
// advertising what it does not do) is not asked again until the focus moves.
constexpr auto kPingLimit = std::chrono::seconds(1);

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
    wm_protocols_ = XInternAtom(dpy(), "WM_PROTOCOLS", False);
    net_wm_ping_ = XInternAtom(dpy(), "_NET_WM_PING", False);
  }

  ~X11InputFacility() override {
    if (conn_->broken()) return;
    // Keys still held through a remapped keycode: let go and restore their mapping.
    for (const auto& [sym, code] : held_remaps_) XTestFakeKeyEvent(dpy(), code, False, CurrentTime);
    if (!held_remaps_.empty()) ++sent_seq_;
    confirm_delivery();
    for (const auto& [sym, code] : held_remaps_) unmap_spare(code);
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
        ++sent_seq_;
        confirm_delivery();
        unmap_spare(held->second);
        held_remaps_.erase(held);
        if (!conn_->broken()) XSync(dpy(), False);
        drain_events();
      }
    }
    return st;
  }

  Status text(const std::string& utf8) override {
    BRV_CHECK(conn_->check_alive());
    const KeyCode shift = XKeysymToKeycode(dpy(), XK_Shift_L);
    // However the call ends, the spares it took are mapped back once the clients have read their keys.
    struct Restore {
      X11InputFacility* self;
      ~Restore() { self->restore_text_spares(); }
    } restore{this};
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
      BRV_CHECK(type_keysym(sym, shift));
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

  // A spare keycode that a text() call has mapped to a character.
  struct TextSpare {
    KeySym sym = NoSymbol;
    KeyCode code = 0;
    uint64_t last_use = 0;  // sent_seq_ of its last key event
  };

  // Presses and releases the key that produces sym: at level 0 as it is, at level 1 with Shift, otherwise
  // through a spare keycode mapped to sym.
  Status type_keysym(KeySym sym, KeyCode shift) {
    bool with_shift = false;
    TextSpare* spare = nullptr;
    for (TextSpare& s : text_spares_) {
      if (s.sym == sym) spare = &s;
    }
    KeyCode code = 0;
    if (spare == nullptr) {
      code = XKeysymToKeycode(dpy(), sym);
      if (code != 0 && XkbKeycodeToKeysym(dpy(), code, 0, 0) == sym) {
      } else if (code != 0 && shift != 0 && XkbKeycodeToKeysym(dpy(), code, 0, 1) == sym) {
        with_shift = true;
      } else {
        BRV_TRY(spare, take_spare(sym));
      }
    }
    if (spare != nullptr) {
      code = spare->code;
      spare->last_use = ++sent_seq_;
    }
    return run("type key", [&] {
      if (with_shift) XTestFakeKeyEvent(dpy(), shift, True, CurrentTime);
      XTestFakeKeyEvent(dpy(), code, True, CurrentTime);
      XTestFakeKeyEvent(dpy(), code, False, CurrentTime);
      if (with_shift) XTestFakeKeyEvent(dpy(), shift, False, CurrentTime);
    });
  }

  // A spare keycode mapped to sym for the rest of the text() call: an empty one while any is left,
  // then the least recently used of the call's own, once the clients have read its last key.
  Result<TextSpare*> take_spare(KeySym sym) {
    if (!empty_codes_) {
      BRV_TRY(empty_codes_, empty_keycodes());
    }
    TextSpare* spare = nullptr;
    if (!empty_codes_->empty()) {
      text_spares_.push_back(TextSpare{sym, empty_codes_->back(), 0});
      empty_codes_->pop_back();
      spare = &text_spares_.back();
    } else if (!text_spares_.empty()) {
      spare = &*std::min_element(text_spares_.begin(), text_spares_.end(),
                                 [](const TextSpare& a, const TextSpare& b) { return a.last_use < b.last_use; });
      if (spare->last_use > delivered_seq_) confirm_delivery();
      spare->sym = sym;
    } else {
      return Error("no spare keycode to type the character", ErrorKind::kUnsupported);
    }
    if (Status st = map_code(spare->code, sym); !st.ok()) {
      // The keycode is in an unknown state: forget it rather than type through it.
      text_spares_.erase(text_spares_.begin() + (spare - text_spares_.data()));
      return std::move(st).error();
    }
    return spare;
  }

  // Maps every spare of the text() call back to nothing, once the clients have read their keys.
  void restore_text_spares() {
    if (!text_spares_.empty() && !conn_->broken()) {
      confirm_delivery();
      for (const TextSpare& s : text_spares_) unmap_spare(s.code);
      XSync(dpy(), False);
    }
    text_spares_.clear();
    empty_codes_.reset();
    drain_events();
  }

  // Returns once the clients have read every key event sent through a spare keycode so far: the
  // focused client's answer to a ping sent behind them, or the settle time where it cannot be asked.
  void confirm_delivery() {
    const uint64_t upto = sent_seq_;
    if (delivered_seq_ >= upto || conn_->broken()) return;
    if (!ping_focused_client()) {
      XSync(dpy(), False);
      std::this_thread::sleep_for(kRemapSettle);
    }
    delivered_seq_ = upto;
  }

  // Sends _NET_WM_PING to the window that receives the keys and waits (at most kPingLimit) for its
  // answer, which the client sends to the root window once it has read everything queued before the
  // ping. False when there is no window that takes pings, or no answer came.
  bool ping_focused_client() {
    const Window target = ping_target();
    if (target == None || target == unanswered_) return false;
    const Window root = conn_->root();
    const long serial = static_cast<long>(++ping_serial_);
    XSelectInput(dpy(), root, SubstructureNotifyMask);  // where the answer arrives
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = target;
    ping.xclient.message_type = wm_protocols_;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(net_wm_ping_);
    ping.xclient.data.l[1] = serial;  // the time stamp field: echoed, so it tells our answer apart
    ping.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(dpy(), target, False, NoEventMask, &ping);
    XFlush(dpy());
    const bool answered = wait_for_ping_answer(serial, std::chrono::steady_clock::now() + kPingLimit);
    if (!conn_->broken()) XSelectInput(dpy(), root, NoEventMask);
    drain_events();
    if (!answered) unanswered_ = target;
    return answered;
  }

  bool wait_for_ping_answer(long serial, std::chrono::steady_clock::time_point deadline) {
    while (!conn_->broken()) {
      while (XPending(dpy()) > 0) {
        XEvent ev;
        XNextEvent(dpy(), &ev);
        if (ev.type == ClientMessage && ev.xclient.message_type == wm_protocols_ &&
            static_cast<Atom>(ev.xclient.data.l[0]) == net_wm_ping_ && ev.xclient.data.l[1] == serial) {
          return true;
        }
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(dpy()), POLLIN, 0};
      (void)poll(&fd, 1, static_cast<int>(left.count()));
    }
    return false;
  }

  // The window that receives key events now and takes _NET_WM_PING: the focus window or its nearest
  // ancestor that lists the protocol (with the pointer's window standing in for a PointerRoot focus).
  // None when there is none.
  Window ping_target() {
    X11ErrorTrap trap(*conn_);  // windows may vanish while we look
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy(), &focus, &revert);
    if (focus != unanswered_focus_) {
      unanswered_ = None;  // the focus moved: a new client may answer
      unanswered_focus_ = focus;
    }
    const Window root = conn_->root();
    if (focus == PointerRoot) {
      Window root_ret = None, child = None;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned int mask = 0;
      focus = root;
      for (Window w = root; XQueryPointer(dpy(), w, &root_ret, &child, &rx, &ry, &wx, &wy, &mask) && child != None;
           w = child) {
        focus = child;
      }
    }
    Window found = None;
    for (Window w = focus; w != None && w != root && found == None;) {
      if (takes_ping(w)) found = w;
      Window root_ret = None, parent = None;
      Window* children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(dpy(), w, &root_ret, &parent, &children, &n)) break;
      if (children != nullptr) XFree(children);
      w = parent;
    }
    return trap.finish("find the focused window").ok() ? found : None;
  }

  bool takes_ping(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy(), w, wm_protocols_, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) !=
            Success ||
        data == nullptr) {
      return false;
    }
    bool found = false;
    if (type == XA_ATOM && format == 32) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == net_wm_ping_;
    }
    XFree(data);
    return found;
  }

  // Reads and drops the events queued on this connection (the keymap notifications every remap
  // brings, and what the root window sent while a ping was awaited), so they do not pile up.
  void drain_events() {
    if (conn_->broken()) return;
    while (XPending(dpy()) > 0) {
      XEvent ev;
      XNextEvent(dpy(), &ev);
    }
  }

  // The keycodes with no keysyms at all, highest last, apart from those held through key().
  Result<std::vector<KeyCode>> empty_keycodes() {
    int per_code = 0;
    const int count = max_keycode_ - min_keycode_ + 1;
    KeySym* map = XGetKeyboardMapping(dpy(), KeyCode(min_keycode_), count, &per_code);
    if (map == nullptr) return Error("cannot read the keyboard mapping", ErrorKind::kIo);
    std::vector<KeyCode> codes;
    for (int i = 0; i < count; ++i) {
      bool empty = true;
      for (int j = 0; j < per_code; ++j) empty = empty && map[i * per_code + j] == NoSymbol;
      const KeyCode candidate = KeyCode(min_keycode_ + i);
      for (const auto& [s, c] : held_remaps_) empty = empty && c != candidate;
      if (empty) codes.push_back(candidate);
    }
    XFree(map);
    return codes;
  }

  // Finds a keycode with no keysyms that neither a held key nor the current text uses and maps it to
  // sym on both levels.
  Result<KeyCode> map_spare(KeySym sym) {
    BRV_TRY(std::vector<KeyCode> codes, empty_keycodes());
    for (const TextSpare& s : text_spares_) std::erase(codes, s.code);
    if (codes.empty()) return Error("no spare keycode to type the character", ErrorKind::kUnsupported);
    const KeyCode spare = codes.back();
    BRV_CHECK(map_code(spare, sym));
    return spare;
  }

  // Maps `code` to sym on both levels.
  Status map_code(KeyCode code, KeySym sym) {
    KeySym syms[2] = {sym, sym};
    X11ErrorTrap trap(*conn_);
    XChangeKeyboardMapping(dpy(), code, 2, syms, 1);
    return trap.finish("remap spare key");
  }

  void unmap_spare(KeyCode code) {
    if (conn_->broken()) return;
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(dpy(), code, 2, none, 1);
  }

  std::unique_ptr<X11Connection> conn_;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  Atom wm_protocols_ = None;
  Atom net_wm_ping_ = None;
  std::map<KeySym, KeyCode> held_remaps_;
  // The spares of the text() call in progress, and the empty keycodes it has not taken yet (read on
  // its first character outside the keymap).
  std::vector<TextSpare> text_spares_;
  std::optional<std::vector<KeyCode>> empty_codes_;
  // Key events sent through spare keycodes so far, and how many of them the clients have read.
  uint64_t sent_seq_ = 0;
  uint64_t delivered_seq_ = 0;
  uint64_t ping_serial_ = 0;
  // The window that left a ping unanswered, and the focus at the time.
  Window unanswered_ = None;
  Window unanswered_focus_ = None;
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
