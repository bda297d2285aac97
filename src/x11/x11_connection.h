// A connection to the X server whose errors become Status values instead of ending the process.
//
// Xlib's default handlers print and exit. install_x11_error_handlers() (called by Open) replaces them
// once per process: protocol errors are recorded for the thread that reads the reply (a Display is
// used by one thread at a time), and a lost connection marks its X11Connection broken.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/result.h"

// Xlib's own types, declared here so that this header does not pull in Xlib.h (which defines a
// Status macro that clashes with brv::Status). Files that include Xlib headers include them first and
// then #undef Status.
typedef struct _XDisplay Display;

namespace brv {

void install_x11_error_handlers();

class X11Connection {
 public:
  // Opens the display named by DISPLAY. Fails when DISPLAY is unset or the server cannot be reached.
  static Result<std::unique_ptr<X11Connection>> Open();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* display() const { return dpy_; }
  unsigned long root() const;  // the default screen's root window
  // True once the connection to the server was lost; every later call fails.
  bool broken() const { return broken_.load(); }
  // Fails with "X connection lost" once broken.
  Status check_alive() const;

 private:
  explicit X11Connection(Display* dpy);
  static void on_io_exit(Display* dpy, void* self);

  Display* dpy_;
  std::atomic<bool> broken_{false};
};

// Collects the X errors of a sequence of requests on this thread. finish() waits for the server to
// process everything sent so far and fails with the first error seen since construction.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(const X11Connection& conn);
  Status finish(const std::string& step);

 private:
  const X11Connection& conn_;
  unsigned long first_serial_;
};

}  // namespace brv
