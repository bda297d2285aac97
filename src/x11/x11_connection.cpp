#include <X11/Xlib.h>
#undef Status

#include <cstdlib>
#include <mutex>

#include "x11/x11_connection.h"

#include "lazy/brv_lazy_x11.h"

namespace brv {

namespace {

// The first protocol error recorded on this thread since the last trap started; error_code 0 = none.
struct RecordedError {
  unsigned char error_code = 0;
  unsigned char request_code = 0;
  unsigned long serial = 0;
};
thread_local RecordedError t_recorded;

int record_error(Display* /*dpy*/, XErrorEvent* e) {
  if (t_recorded.error_code == 0) {
    t_recorded.error_code = e->error_code;
    t_recorded.request_code = e->request_code;
    t_recorded.serial = e->serial;
  }
  return 0;
}

// Called before the per-display exit handler; stays quiet (the caller reports the failure).
int quiet_io_error(Display* /*dpy*/) { return 0; }

}  // namespace

void install_x11_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(record_error);
    XSetIOErrorHandler(quiet_io_error);
  });
}

Result<std::unique_ptr<X11Connection>> X11Connection::Open() {
  // Xlib is bound on first use: runs that never talk to an X server do not map it.
  BRV_CHECK(load_x11_library());
  install_x11_error_handlers();
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return Error("DISPLAY is not set", ErrorKind::kUnsupported);
  Display* dpy = XOpenDisplay(name);
  if (dpy == nullptr) return Error(std::string("cannot open X display ") + name, ErrorKind::kIo);
  return std::unique_ptr<X11Connection>(new X11Connection(dpy));
}

X11Connection::X11Connection(Display* dpy) : dpy_(dpy) { XSetIOErrorExitHandler(dpy_, &on_io_exit, this); }

X11Connection::~X11Connection() { XCloseDisplay(dpy_); }

void X11Connection::on_io_exit(Display* /*dpy*/, void* self) {
  // Returning (instead of exiting) leaves the Display marked dead; Xlib calls then do nothing.
  static_cast<X11Connection*>(self)->broken_.store(true);
}

unsigned long X11Connection::root() const { return DefaultRootWindow(dpy_); }

Status X11Connection::check_alive() const {
  if (broken()) return Error("X connection lost", ErrorKind::kClosed);
  return {};
}

X11ErrorTrap::X11ErrorTrap(const X11Connection& conn) : conn_(conn), first_serial_(NextRequest(conn.display())) {
  t_recorded = RecordedError{};
}

Status X11ErrorTrap::finish(const std::string& step) {
  BRV_CHECK(conn_.check_alive());
  XSync(conn_.display(), False);
  BRV_CHECK(conn_.check_alive());
  const RecordedError e = t_recorded;
  t_recorded = RecordedError{};
  if (e.error_code == 0 || e.serial < first_serial_) return {};
  char text[128] = {};
  XGetErrorText(conn_.display(), e.error_code, text, sizeof text);
  return Error(step + ": X error " + text + " (request " + std::to_string(e.request_code) + ")",
               ErrorKind::kIo);
}

}  // namespace brv
