#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#undef Status  // Xlib's macro; brv::Status below

#include <algorithm>
#include <list>
#include <utility>
#include <vector>

#include "clipboard/x11/selection_owner.h"
#include "clipboard/x11/x11_text.h"
#include "x11/x11_connection.h"

namespace brv {

namespace {

// Transfers in progress at once; a requestor that stalls is dropped first when more arrive.
constexpr size_t kMaxTransfers = 16;
constexpr int kPollSliceMs = 50;

// One INCR transfer in progress: the requestor deletes the property to ask for the next chunk.
struct IncrTransfer {
  Window requestor;
  Atom property;
  Atom type;
  std::string data;
  size_t offset = 0;
  bool finished = false;  // the closing empty chunk has been written
};

}  // namespace

struct SelectionOwner::State {
  std::unique_ptr<X11Connection> conn;
  Window window = None;
  Time owned_since = CurrentTime;
  std::string utf8;
  std::string latin1;
  Atom clipboard, targets, utf8_string, text, timestamp, incr, multiple;
  size_t chunk_bytes = 0;
  std::list<IncrTransfer> transfers;
};

Result<std::unique_ptr<SelectionOwner>> SelectionOwner::Start(std::string text) {
  BRV_TRY(auto conn, X11Connection::Open());
  auto state = std::make_unique<State>();
  Display* dpy = conn->display();
  state->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  state->targets = XInternAtom(dpy, "TARGETS", False);
  state->utf8_string = XInternAtom(dpy, "UTF8_STRING", False);
  state->text = XInternAtom(dpy, "TEXT", False);
  state->timestamp = XInternAtom(dpy, "TIMESTAMP", False);
  state->incr = XInternAtom(dpy, "INCR", False);
  state->multiple = XInternAtom(dpy, "MULTIPLE", False);
  // Chunks well below the largest request the server takes.
  const long max_request = XExtendedMaxRequestSize(dpy) > 0 ? XExtendedMaxRequestSize(dpy) : XMaxRequestSize(dpy);
  state->chunk_bytes = std::min<size_t>(size_t(max_request) * 4 / 2, 256 * 1024);
  state->window = XCreateSimpleWindow(dpy, conn->root(), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, state->window, PropertyChangeMask);

  // A real timestamp for the ownership: the time of a zero-length append to our own window.
  const Atom stamp = XInternAtom(dpy, "BRV_TIMESTAMP", False);
  XChangeProperty(dpy, state->window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent ev;
  XWindowEvent(dpy, state->window, PropertyChangeMask, &ev);
  BRV_CHECK(conn->check_alive());
  state->owned_since = ev.xproperty.time;

  XSetSelectionOwner(dpy, state->clipboard, state->window, state->owned_since);
  if (XGetSelectionOwner(dpy, state->clipboard) != state->window) {
    return Error("could not take the X clipboard selection", ErrorKind::kIo);
  }
  BRV_CHECK(conn->check_alive());
  state->latin1 = utf8_to_latin1(text);
  state->utf8 = std::move(text);
  state->conn = std::move(conn);

  std::unique_ptr<SelectionOwner> owner(new SelectionOwner());
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error("pipe failed", ErrorKind::kIo);
  owner->wake_read_ = fds[0];
  owner->wake_write_ = fds[1];
  owner->state_ = std::move(state);
  owner->thread_ = std::thread([raw = owner.get()] { raw->serve(); });
  return owner;
}

SelectionOwner::~SelectionOwner() {
  if (wake_write_ >= 0) {
    const char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

// Runs on the owner's thread; the only user of state_ once started.
void SelectionOwner::serve() {
  State& s = *state_;
  Display* dpy = s.conn->display();

  auto write_chunk = [&](IncrTransfer& t) {
    const size_t n = std::min(s.chunk_bytes, t.data.size() - t.offset);
    XChangeProperty(dpy, t.requestor, t.property, t.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data.data() + t.offset), int(n));
    t.offset += n;
    if (n == 0) t.finished = true;
  };

  // Drops a transfer. The requestor's window stops sending us its events only once none of its
  // transfers is left: a client may fetch two targets at once, each through its own property.
  auto forget = [&](std::list<IncrTransfer>::iterator it) {
    const Window w = it->requestor;
    s.transfers.erase(it);
    const bool more = std::any_of(s.transfers.begin(), s.transfers.end(),
                                  [w](const IncrTransfer& t) { return t.requestor == w; });
    if (!more) XSelectInput(dpy, w, NoEventMask);
  };

  auto answer = [&](const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // Obsolete clients name no property: use the target.
    const Atom property = req.property != None ? req.property : req.target;
    reply.property = property;
    const bool too_early = req.time != CurrentTime && req.time < s.owned_since;
    if (req.selection != s.clipboard || too_early) {
      reply.property = None;
    } else if (req.target == s.targets) {
      const Atom list[] = {s.targets, s.utf8_string, XA_STRING, s.text, s.timestamp};
      XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), int(std::size(list)));
    } else if (req.target == s.timestamp) {
      const long t = long(s.owned_since);
      XChangeProperty(dpy, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&t), 1);
    } else if (req.target == s.utf8_string || req.target == s.text || req.target == XA_STRING) {
      const bool latin1 = req.target == XA_STRING;
      const std::string& data = latin1 ? s.latin1 : s.utf8;
      const Atom type = latin1 ? XA_STRING : s.utf8_string;
      if (data.size() <= s.chunk_bytes) {
        XChangeProperty(dpy, req.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
      } else {
        // A new request on the same window and property supersedes the old transfer, whose
        // deletions would otherwise drive the wrong data; past the limit the oldest goes.
        std::erase_if(s.transfers, [&](const IncrTransfer& t) {
          return t.requestor == req.requestor && t.property == property;
        });
        if (s.transfers.size() >= kMaxTransfers) forget(s.transfers.begin());
        // Deletions of the property ask for chunks; the window's destruction ends the transfer.
        XSelectInput(dpy, req.requestor, PropertyChangeMask | StructureNotifyMask);
        const long size = long(data.size());
        XChangeProperty(dpy, req.requestor, property, s.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        s.transfers.push_back(IncrTransfer{req.requestor, property, type, data});
      }
    } else {
      reply.property = None;  // MULTIPLE and every other target are refused
    }
    XEvent out;
    out.xselection = reply;
    XSendEvent(dpy, req.requestor, False, NoEventMask, &out);
  };

  bool running = true;
  while (running && !s.conn->broken()) {
    while (running && XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      X11ErrorTrap trap(*s.conn);  // a requestor may vanish mid-transfer; its errors are dropped
      if (ev.type == SelectionRequest) {
        answer(ev.xselectionrequest);
      } else if (ev.type == SelectionClear && ev.xselectionclear.window == s.window) {
        running = false;  // another client owns the clipboard now
      } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
        for (auto it = s.transfers.begin(); it != s.transfers.end(); ++it) {
          if (it->requestor == ev.xproperty.window && it->property == ev.xproperty.atom) {
            if (it->finished) {
              forget(it);
            } else {
              write_chunk(*it);
            }
            break;
          }
        }
      } else if (ev.type == DestroyNotify) {
        // The requestor went away mid-transfer: its window id may soon belong to another client.
        std::erase_if(s.transfers,
                      [&](const IncrTransfer& t) { return t.requestor == ev.xdestroywindow.window; });
      }
      (void)trap.finish("serve clipboard");
    }
    if (!running) break;
    XFlush(dpy);
    // Xlib can hold an event it has already read from the socket while XPending reports none (seen
    // under load; a requestor then waits for our answer forever): wait in short slices so its
    // queue is checked again.
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (poll(fds, 2, kPollSliceMs) < 0) continue;
    if (fds[1].revents != 0) running = false;
  }
  // Requestors that stayed selected for our property events are released.
  for (const IncrTransfer& t : s.transfers) XSelectInput(dpy, t.requestor, NoEventMask);
  if (!s.conn->broken()) XSync(dpy, False);
}

}  // namespace brv
