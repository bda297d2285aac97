/*
 * Starts an Xvfb server for the tests, points DISPLAY at it, and offers queries and a client
 * starter that rely on that variable. Start therefore has to succeed before the other functions
 * can reach this server.
 */
#include <X11/Xlib.h>
#undef Status  // Xlib's macro; brv::Status below

#include "x11/xvfb_fixture.h"

#include <stdlib.h>

namespace brv::testing {

Result<std::unique_ptr<XvfbServer>> XvfbServer::Start(XvfbReset reset) {
  // -displayfd: Xvfb picks a free display number and writes it to fd 3 once it accepts clients.
  std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
  // By default an X server resets when its last client disconnects, losing state such as
  // selections and keymap changes.
  if (reset == XvfbReset::kNever) argv.push_back("-noreset");
  BRV_TRY(ChildProcess process, ChildProcess::Spawn(argv, 3, /*discard_stderr=*/true));
  auto number = process.read_extra_line(std::chrono::seconds(20));
  if (!number || number->empty()) return Error("Xvfb did not report a display number", ErrorKind::kIo);
  std::string display = ":" + *number;
  // The reported "7" becomes ":7". The setting is process-wide and is inherited by children
  // started later.
  setenv("DISPLAY", display.c_str(), 1);
  return std::unique_ptr<XvfbServer>(new XvfbServer(std::move(process), std::move(display)));
}

XvfbServer::~XvfbServer() { kill_now(); }

void XvfbServer::kill_now() {
  // SIGTERM lets the server remove its lock file and socket.
  process_.terminate();
  // Kills the server if SIGTERM has not ended it by the default deadline. Calling this again, as
  // the destructor does, has no effect.
  process_.wait();
}

// Returns 0 both when nobody owns the selection and when no connection could be opened.
unsigned long ClipboardOwner() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 0;
  const Window owner = XGetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False));
  XCloseDisplay(dpy);
  return owner;
}

int EmptyKeycodeCount() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return -1;
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(dpy, &min_code, &max_code);
  const int count = max_code - min_code + 1;
  KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), count, &per_code);
  int empty = -1;
  if (map != nullptr) {
    empty = 0;
    for (int i = 0; i < count; ++i) {
      bool none = true;
      // The map has per_code entries per keycode; with 7, the third keycode uses entries 14 to 20.
      // It is empty if all are NoSymbol.
      for (int j = 0; j < per_code; ++j) none = none && map[i * per_code + j] == NoSymbol;
      empty += none ? 1 : 0;
    }
    XFree(map);
  }
  XCloseDisplay(dpy);
  return empty;
}

Result<ChildProcess> StartTestClient(const std::vector<std::string>& args) {
  std::vector<std::string> argv{BRV_X11_TEST_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  BRV_TRY(ChildProcess child, ChildProcess::Spawn(argv));
  auto ready = child.read_line();
  // On failure child goes out of scope here, which kills and reaps the client.
  if (!ready || *ready != "ready") return Error("test client did not become ready", ErrorKind::kIo);
  return child;
}

}  // namespace brv::testing
