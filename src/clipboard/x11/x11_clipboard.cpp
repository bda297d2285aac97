#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#undef Status  // Xlib's macro; brv::Status below

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "clipboard/x11/selection_owner.h"
#include "clipboard/x11/x11_clipboard.h"
#include "clipboard/x11/x11_text.h"
#include "x11/x11_connection.h"

namespace brv {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the selection through one private window. Used by one thread for one read.
class SelectionReader {
 public:
  SelectionReader(X11Connection& conn, const X11ClipboardOptions& options)
      : conn_(conn), dpy_(conn.display()), options_(options), deadline_(Clock::now() + options.read_timeout) {
    window_ = XCreateSimpleWindow(dpy_, conn.root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    property_ = XInternAtom(dpy_, "BRV_CLIPBOARD", False);
  }
  ~SelectionReader() {
    if (!conn_.broken()) XDestroyWindow(dpy_, window_);
  }

  std::optional<std::string> read() {
    if (XGetSelectionOwner(dpy_, clipboard_) == None) return std::nullopt;
    if (auto text = convert(utf8_)) return text;
    if (auto latin1 = convert(XA_STRING)) return latin1_to_utf8(*latin1);
    return std::nullopt;
  }

 private:
  // Asks the owner for one target; the text bytes, or absent when refused, too large or too late.
  std::optional<std::string> convert(Atom target) {
    XConvertSelection(dpy_, clipboard_, target, property_, window_, CurrentTime);
    XFlush(dpy_);
    XEvent ev;
    if (!wait_for([&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window_; },
                  ev)) {
      return std::nullopt;
    }
    if (ev.xselection.property == None) return std::nullopt;
    Atom type = None;
    auto first = take_property(&type);
    if (!first) return std::nullopt;
    if (type != incr_) {
      if (type != target) return std::nullopt;
      return first;
    }
    // INCR: each deletion of the property asks for the next chunk; an empty chunk ends the transfer.
    std::string text;
    while (true) {
      if (!wait_for([&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                   e.xproperty.state == PropertyNewValue;
          },
          ev)) {
        return std::nullopt;
      }
      auto chunk = take_property(&type);
      if (!chunk) return std::nullopt;
      if (chunk->empty()) break;
      if (text.size() + chunk->size() > options_.max_bytes) return std::nullopt;
      text += *chunk;
    }
    if (type != target) return std::nullopt;
    return text;
  }

  // Reads and deletes the property (8-bit data only, at most max_bytes).
  std::optional<std::string> take_property(Atom* type) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const long max_longs = long(options_.max_bytes / 4 + 1);
    const int rc = XGetWindowProperty(dpy_, window_, property_, 0, max_longs, True, AnyPropertyType, type, &format,
                                      &items, &after, &data);
    if (rc != Success || conn_.broken()) return std::nullopt;
    std::optional<std::string> out;
    if (*type == incr_) {
      out = std::string();
    } else if (after == 0 && (format == 8 || items == 0) && items <= options_.max_bytes) {
      out = std::string(reinterpret_cast<const char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  template <class Pred>
  bool wait_for(Pred pred, XEvent& out) {
    while (!conn_.broken()) {
      while (XPending(dpy_) > 0) {
        XNextEvent(dpy_, &out);
        if (pred(out)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return false;
      // In short slices: Xlib can hold an event it has already read while XPending reports none.
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, std::min(int(left.count()), 20));
    }
    return false;
  }

  X11Connection& conn_;
  Display* dpy_;
  const X11ClipboardOptions& options_;
  const Clock::time_point deadline_;
  Window window_ = None;
  Atom clipboard_ = None, utf8_ = None, incr_ = None, property_ = None;
};

class X11Clipboard : public Clipboard {
 public:
  explicit X11Clipboard(X11ClipboardOptions options) : options_(options) {}

  std::optional<std::string> read_text() override {
    auto conn = X11Connection::Open();
    if (!conn.ok()) return std::nullopt;
    SelectionReader reader(**conn, options_);
    return reader.read();
  }

  Status write_text(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The new owner connects before the previous one lets go: were the previous owner's connection the
    // server's last, closing it first would reset the server (Xvfb does) and the new connection would
    // fail. The new owner takes the selection from the previous one, which then stops serving. A
    // failed write leaves the previous owner serving its text.
    BRV_TRY(std::unique_ptr<SelectionOwner> next, SelectionOwner::Start(text));
    owner_ = std::move(next);
    return {};
  }

 private:
  const X11ClipboardOptions options_;
  std::mutex mu_;  // guards owner_
  std::unique_ptr<SelectionOwner> owner_;
};

}  // namespace

std::unique_ptr<Clipboard> CreateX11Clipboard(X11ClipboardOptions options) {
  return std::make_unique<X11Clipboard>(options);
}

std::unique_ptr<Clipboard> Clipboard::Create() { return CreateX11Clipboard(X11ClipboardOptions{}); }

}  // namespace brv
