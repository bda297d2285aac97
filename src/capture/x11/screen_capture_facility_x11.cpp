// The X11 screen-capture facility: displays from RandR monitors, pixels through MIT-SHM (XGetImage when
// shared memory is unavailable, e.g. on a remote display).
//
// Threading: used by one thread at a time (the capture source's mutex); owns its own connection.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef Status  // Xlib's macro; brv::Status below

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "capture/screen_capture_facility.h"
#include "capture/x11/screen_capture_facility_x11.h"
#include "capture/x11/x11_image_convert.h"
#include "lazy/brv_lazy_xext.h"
#include "lazy/brv_lazy_xrandr.h"
#include "x11/x11_connection.h"

namespace brv {

namespace {

// One shared-memory image, reused while the display's size stays the same.
class ShmImage {
 public:
  // A shmid of -1 and a null address mean that no segment is held; reset() returns to this state.
  ShmImage() { info_.shmid = -1; info_.shmaddr = nullptr; }
  ~ShmImage() { reset(); }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // The connection is borrowed. It must be set before create() and must outlive this object, which
  // uses it to detach.
  void bind(const X11Connection* conn) { conn_ = conn; }
  XImage* image() const { return image_; }
  // The match must be exact, because XShmGetImage takes the size of the area to read from the
  // image itself.
  bool fits(uint32_t w, uint32_t h) const {
    return image_ != nullptr && uint32_t(image_->width) == w && uint32_t(image_->height) == h;
  }

  // Builds in a fixed order: image header, segment, local mapping, server attachment. Each failure
  // after the header exists goes through reset(), so the object is either complete or empty.
  Status create(uint32_t w, uint32_t h) {
    reset();
    Display* dpy = conn_->display();
    const int screen = DefaultScreen(dpy);
    image_ = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, nullptr,
                             &info_, w, h);
    if (image_ == nullptr) return Error("XShmCreateImage failed", ErrorKind::kIo);
    // The size comes from bytes_per_line, not from w, because Xlib decides the pixel size and row
    // padding.
    const size_t bytes = size_t(image_->bytes_per_line) * size_t(h);
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      reset();
      return Error("shmget failed", ErrorKind::kIo);
    }
    void* addr = shmat(info_.shmid, nullptr, 0);
    // Marked for removal now: the segment goes away when both sides detach, even after a crash.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    // shmat signals failure with -1, not with null.
    if (addr == reinterpret_cast<void*>(-1)) {
      info_.shmid = -1;
      reset();
      return Error("shmat failed", ErrorKind::kIo);
    }
    // Xlib reads pixels through image_->data, while info_.shmaddr is what reset() unmaps; both
    // must name the same mapping.
    info_.shmaddr = image_->data = static_cast<char*>(addr);
    // The server writes the captured pixels into the segment, so it needs write access.
    info_.readOnly = False;
    // A refused attachment arrives as an asynchronous X error, so the outcome is known only from
    // the trap's result, not from the XShmAttach call.
    X11ErrorTrap trap(*conn_);
    XShmAttach(dpy, &info_);
    Status st = trap.finish("attach shared memory");
    if (!st.ok()) {
      reset();
      return st;
    }
    // Set only after the server accepted the segment, so that reset() sends no detach for one it
    // never attached.
    attached_ = true;
    return {};
  }

  // Lets go in reverse order: the server detaches first, XSync waits until it has done so, then
  // the header is destroyed and the mapping removed. A broken connection skips the server part but
  // still frees the local side. Calling it again does nothing.
  void reset() {
    if (attached_ && !conn_->broken()) {
      XShmDetach(conn_->display(), &info_);
      XSync(conn_->display(), False);
    }
    attached_ = false;
    if (image_ != nullptr) {
      image_->data = nullptr;  // the shared segment is not Xlib's to free
      XDestroyImage(image_);
      image_ = nullptr;
    }
    if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
    info_.shmaddr = nullptr;
    info_.shmid = -1;
  }

 private:
  const X11Connection* conn_ = nullptr;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

class X11ScreenCaptureFacility : public ScreenCaptureFacility {
 public:
  X11ScreenCaptureFacility(std::unique_ptr<X11Connection> conn, X11CaptureOptions options)
      : conn_(std::move(conn)) {
    Display* dpy = conn_->display();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor)) {
      // The monitor requests came with RandR 1.5. Version 1.4 therefore leaves this false, and
      // list_displays reports the whole screen as one display.
      has_monitors_ = major > 1 || (major == 1 && minor >= 5);
    }
    // This shows only that the server knows the extension. Whether it can reach this process's
    // segment turns out at the first capture.
    use_shm_ = options.allow_shm && XShmQueryExtension(dpy);
    shm_.bind(conn_.get());
  }
  ~X11ScreenCaptureFacility() override { shm_.reset(); }

  Result<std::vector<DisplayEntry>> list_displays() override {
    BRV_CHECK(conn_->check_alive());
    Display* dpy = conn_->display();
    std::vector<DisplayEntry> out;
    if (has_monitors_) {
      int count = 0;
      // True asks for active monitors only. The returned array belongs to the caller and is freed
      // below, once its values have been copied.
      XRRMonitorInfo* monitors = XRRGetMonitors(dpy, conn_->root(), True, &count);
      BRV_CHECK(conn_->check_alive());
      if (monitors != nullptr) {
        // A first pass looks for a primary flag. If one exists, the other entries get an explicit
        // false; if none does, they all stay unset and MonitorCaptureSource treats the first as
        // primary.
        bool any_primary = false;
        for (int i = 0; i < count; ++i) any_primary = any_primary || monitors[i].primary;
        for (int i = 0; i < count; ++i) {
          const XRRMonitorInfo& m = monitors[i];
          DisplayEntry d;
          d.id = uint32_t(i);
          d.handle = uint64_t(i);
          if (m.name != None) d.name = atom_name(m.name);
          d.x = m.x;
          d.y = m.y;
          d.width = uint32_t(m.width);
          d.height = uint32_t(m.height);
          // RandR names a primary output only when one was chosen; without one the query has no answer.
          if (any_primary) d.is_primary = m.primary != 0;
          out.push_back(std::move(d));
        }
        XRRFreeMonitors(monitors);
      }
    }
    // Covers an older RandR, a null reply and a count of zero alike, so a successful listing has
    // at least one entry.
    if (out.empty()) {
      // No RandR monitors: the whole screen is one display.
      DisplayEntry d;
      d.id = 0;
      d.name = "Screen " + std::to_string(DefaultScreen(dpy));
      d.x = 0;
      d.y = 0;
      d.width = uint32_t(DisplayWidth(dpy, DefaultScreen(dpy)));
      d.height = uint32_t(DisplayHeight(dpy, DefaultScreen(dpy)));
      out.push_back(std::move(d));
    }
    return out;
  }

  Result<VideoFrame> capture_display(const DisplayEntry& d) override {
    VideoFrame frame;
    BRV_CHECK(capture_display_into(d, frame));
    return frame;
  }

  Status capture_display_into(const DisplayEntry& d, VideoFrame& frame) override {
    BRV_CHECK(conn_->check_alive());
    Display* dpy = conn_->display();
    const int screen = DefaultScreen(dpy);
    // Clip the display's rectangle to the root window.
    const int64_t root_w = DisplayWidth(dpy, screen), root_h = DisplayHeight(dpy, screen);
    const int64_t x0 = std::max<int64_t>(d.x.value_or(0), 0), y0 = std::max<int64_t>(d.y.value_or(0), 0);
    // The sum is done in 64 bits so that it cannot overflow. On a 1920-wide root, a display at x =
    // -100 with width 1920 gives x0 = 0 and x1 = 1820, so 1820 columns are captured.
    const int64_t x1 = std::min<int64_t>(d.x.value_or(0) + int64_t(d.width.value_or(root_w)), root_w);
    const int64_t y1 = std::min<int64_t>(d.y.value_or(0) + int64_t(d.height.value_or(root_h)), root_h);
    // A rectangle wholly outside the root ends up empty or reversed here, and the unsigned
    // subtraction below would wrap for a reversed one.
    if (x1 <= x0 || y1 <= y0) return Error("display lies outside the screen", ErrorKind::kInvalidInput);
    const uint32_t w = uint32_t(x1 - x0), h = uint32_t(y1 - y0);

    if (use_shm_) {
      Status st = capture_shm(int(x0), int(y0), w, h);
      // Only a failed capture leads to the fallback; a conversion error is returned as it is and
      // leaves shared memory in use.
      if (st.ok()) return convert_ximage_into(*shm_.image(), frame);
      // Shared memory refused (remote server, exhausted segments): plain requests from now on.
      use_shm_ = false;
      shm_.reset();
    }
    X11ErrorTrap trap(*conn_);
    XImage* img = XGetImage(dpy, conn_->root(), int(x0), int(y0), w, h, AllPlanes, ZPixmap);
    Status st = trap.finish("get image");
    if (img == nullptr || !st.ok()) {
      // An image can exist even though the trap reports an error, and it still has to be freed.
      if (img != nullptr) XDestroyImage(img);
      if (!st.ok()) return std::move(st).error();
      return Error("XGetImage returned no image", ErrorKind::kIo);
    }
    // The pixels are read from img, so it is destroyed after the conversion; holding the status
    // until then frees it on failure as well.
    Status converted = convert_ximage_into(*img, frame);
    XDestroyImage(img);
    return converted;
  }

 private:
  // Monitor names are atoms, which never change meaning on a server: each is looked up once.
  std::optional<std::string> atom_name(Atom atom) {
    auto it = atom_names_.find(atom);
    if (it != atom_names_.end()) return it->second;
    char* name = XGetAtomName(conn_->display(), atom);
    // A failed lookup is not stored, so the next listing asks the server again.
    if (name == nullptr) return std::nullopt;
    std::string text(name);
    XFree(name);
    atom_names_.emplace(atom, text);
    return text;
  }

  Status capture_shm(int x, int y, uint32_t w, uint32_t h) {
    // Equal sizes reuse the segment; a change from 1920x1080 to 2560x1440 creates a new one.
    if (!shm_.fits(w, h)) BRV_CHECK(shm_.create(w, h));
    X11ErrorTrap trap(*conn_);
    const Bool ok = XShmGetImage(conn_->display(), conn_->root(), shm_.image(), x, y, AllPlanes);
    // The trapped X error is checked before the return value, so it is the one reported when both
    // show a failure.
    BRV_CHECK(trap.finish("get shared-memory image"));
    if (!ok) return Error("XShmGetImage failed", ErrorKind::kIo);
    return {};
  }

  // Declared before shm_ and so destroyed after it, because shm_ keeps a pointer to this
  // connection.
  std::unique_ptr<X11Connection> conn_;
  bool has_monitors_ = false;
  // Once a shared-memory capture fails this stays false for the life of the facility, so later
  // captures don't retry it.
  bool use_shm_ = false;
  ShmImage shm_;
  std::map<Atom, std::string> atom_names_;
};

}  // namespace

Result<std::unique_ptr<ScreenCaptureFacility>> CreateX11ScreenCaptureFacility(X11CaptureOptions options) {
  // Both libraries are loaded before the facility is built, since its constructor already calls
  // into them. A failure here or in opening the connection is returned to the caller.
  BRV_CHECK(load_xext_library());
  BRV_CHECK(load_xrandr_library());
  BRV_TRY(auto conn, X11Connection::Open());
  return std::unique_ptr<ScreenCaptureFacility>(new X11ScreenCaptureFacility(std::move(conn), options));
}

Result<std::unique_ptr<ScreenCaptureFacility>> ScreenCaptureFacility::Create() {
  return CreateX11ScreenCaptureFacility(X11CaptureOptions{});
}

}  // namespace brv
