// The X client that the X11 tests drive. It prints "ready" once set up, then serves until its standard
// input closes. Modes:
//   events       a window over the whole screen that prints what it receives, one line each:
//                "motion X Y", "button_press B X Y", "button_release B", "key_press KEYSYM",
//                "key_release KEYSYM" (keysyms in hex, as the receiving client looks them up); it
//                answers _NET_WM_PING from its event loop, as toolkit applications do, unless started
//                as "events no-ping"
//   draw         a window over the whole screen painted with known colours (see kDrawBoxes in the test)
//   monitors     defines two RandR monitors, left 960x1080 and right 960x1080 (primary)
//   hang-owner   owns the CLIPBOARD selection and never answers requests
//   close ID     asks window ID to close (WM_DELETE_WINDOW, as a window manager's close button does),
//                prints "ready" once the request is sent, then serves like the others
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

namespace {

void say(const char* fmt, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0) {
  std::printf(fmt, a, b, c);
  std::printf("\n");
  std::fflush(stdout);
}

Window full_screen_window(Display* dpy, unsigned long background, long events) {
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = background;
  attrs.event_mask = events | ExposureMask | StructureNotifyMask;
  Window w = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen),
                           DisplayHeight(dpy, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XMapRaised(dpy, w);
  XEvent ev;
  do XNextEvent(dpy, &ev);
  while (ev.type != Expose);
  return w;
}

unsigned long pixel(unsigned r, unsigned g, unsigned b) { return (r << 16) | (g << 8) | b; }

// Runs handle(event) for every X event until standard input closes.
template <class F>
void serve(Display* dpy, F handle) {
  while (true) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      handle(ev);
    }
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) return;
    }
  }
}

int run_events(Display* dpy, bool answer_pings) {
  Window w = full_screen_window(dpy, pixel(0, 0, 0),
                                KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                    PointerMotionMask);
  const Atom wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
  if (answer_pings) XSetWMProtocols(dpy, w, &ping, 1);
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  // Load the keymap now, as any running application has, so that later keymap changes reach us as
  // notifications rather than racing the first lookup.
  XKeyEvent probe{};
  probe.type = KeyPress;
  probe.display = dpy;
  probe.keycode = XKeysymToKeycode(dpy, XK_a);
  char probe_buf[8];
  KeySym probe_sym;
  XLookupString(&probe, probe_buf, sizeof probe_buf, &probe_sym, nullptr);
  XSync(dpy, False);
  say("ready");
  serve(dpy, [&](XEvent& ev) {
    switch (ev.type) {
      case MotionNotify: say("motion %lu %lu", ev.xmotion.x_root, ev.xmotion.y_root); break;
      case ButtonPress:
        say("button_press %lu %lu %lu", ev.xbutton.button, ev.xbutton.x_root, ev.xbutton.y_root);
        break;
      case ButtonRelease: say("button_release %lu", ev.xbutton.button); break;
      case KeyPress:
      case KeyRelease: {
        char buf[16];
        KeySym sym = NoSymbol;
        XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
        say(ev.type == KeyPress ? "key_press %lx" : "key_release %lx", sym);
        break;
      }
      case MappingNotify: XRefreshKeyboardMapping(&ev.xmapping); break;
      case ClientMessage:
        if (ev.xclient.message_type == wm_protocols && static_cast<Atom>(ev.xclient.data.l[0]) == ping) {
          // Back to the root window, as the window manager protocol says.
          ev.xclient.window = DefaultRootWindow(dpy);
          XSendEvent(dpy, ev.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
          XFlush(dpy);
        }
        break;
      default: break;
    }
  });
  return 0;
}

int run_draw(Display* dpy) {
  Window w = full_screen_window(dpy, pixel(0x10, 0x20, 0x30), 0);
  GC gc = XCreateGC(dpy, w, 0, nullptr);
  struct Box { int x, y, w, h; unsigned long colour; };
  const Box boxes[] = {
      {0, 0, 100, 50, pixel(0xff, 0, 0)},
      {100, 0, 100, 50, pixel(0, 0xff, 0)},
      {200, 0, 100, 50, pixel(0, 0, 0xff)},
      {1900, 1070, 20, 10, pixel(0x12, 0x34, 0x56)},
  };
  for (const Box& b : boxes) {
    XSetForeground(dpy, gc, b.colour);
    XFillRectangle(dpy, w, gc, b.x, b.y, b.w, b.h);
  }
  XSync(dpy, False);
  say("ready");
  serve(dpy, [](XEvent&) {});
  return 0;
}

int run_monitors(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  struct Mon { const char* name; int x; bool primary; };
  const Mon mons[] = {{"LEFT-TEST", 0, false}, {"RIGHT-TEST", 960, true}};
  for (const Mon& m : mons) {
    XRRMonitorInfo info{};
    info.name = XInternAtom(dpy, m.name, False);
    info.primary = m.primary;
    info.automatic = False;
    info.x = m.x;
    info.y = 0;
    info.width = 960;
    info.height = 1080;
    info.mwidth = 254;
    info.mheight = 285;
    info.noutput = 0;
    info.outputs = nullptr;
    XRRSetMonitor(dpy, root, &info);
  }
  XSync(dpy, False);
  say("ready");
  serve(dpy, [](XEvent&) {});
  return 0;
}

int run_hang_owner(Display* dpy) {
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), w, CurrentTime);
  XSync(dpy, False);
  say("ready");
  serve(dpy, [](XEvent&) {});  // SelectionRequest events are read and dropped
  return 0;
}

int run_close(Display* dpy, Window target) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = target;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, target, False, NoEventMask, &ev);
  XSync(dpy, False);
  say("ready");
  serve(dpy, [](XEvent&) {});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 3;
  const std::string mode = argv[1];
  int rc = 2;
  if (mode == "events") rc = run_events(dpy, !(argc >= 3 && std::string(argv[2]) == "no-ping"));
  if (mode == "draw") rc = run_draw(dpy);
  if (mode == "monitors") rc = run_monitors(dpy);
  if (mode == "hang-owner") rc = run_hang_owner(dpy);
  if (mode == "close" && argc >= 3) rc = run_close(dpy, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
  XCloseDisplay(dpy);
  return rc;
}
