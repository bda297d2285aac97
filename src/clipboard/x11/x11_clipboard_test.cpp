// The X11 clipboard against a private Xvfb server and xclip as the other client.
#include "clipboard/x11/x11_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "x11/xvfb_suite.h"

// Xlib last: its macros (None, Status, ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#undef Status

namespace brv {
namespace {

using testing::ChildProcess;
using testing::StartTestClient;

// Runs xclip on the CLIPBOARD selection; for -i it returns once xclip owns the selection.
std::string xclip(std::vector<std::string> args, const std::string& input = "") {
  const unsigned long before = testing::ClipboardOwner();
  std::vector<std::string> argv{"xclip", "-selection", "clipboard"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::Spawn(argv);
  if (!child.ok()) return "<xclip failed to start>";
  if (!input.empty()) (void)child->write(input);
  child->close_stdin();
  // xclip -i leaves a daemon behind that keeps standard output open: only wait for the parent.
  const bool input_mode = std::find(args.begin(), args.end(), "-i") != args.end();
  std::string out = input_mode ? "" : child->read_to_end();
  child->wait();
  // Its daemon takes the selection a moment after the parent exits.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (input_mode && testing::ClipboardOwner() == before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return out;
}

// A requestor written against Xlib directly, to fetch through INCR the way other clients may: several
// conversions on one window, each into its own property.
class RawRequestor {
 public:
  RawRequestor() : dpy_(XOpenDisplay(nullptr)) {
    if (dpy_ == nullptr) return;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, window_, PropertyChangeMask);
  }
  ~RawRequestor() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

  // Asks for `target` into `property`; true once the owner announced an INCR transfer there.
  bool start(Atom target, Atom property) {
    XConvertSelection(dpy_, atom("CLIPBOARD"), target, property, window_, CurrentTime);
    XEvent ev;
    if (!next([&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.property == property; }, ev)) {
      return false;
    }
    return property_type(property) == atom("INCR");
  }

  // Runs an announced INCR transfer to its end: each deletion of the property asks for the next
  // chunk. Absent when a chunk does not come within the guard.
  std::optional<std::string> fetch(Atom property, size_t max_chunks = SIZE_MAX) {
    std::string text;
    XDeleteProperty(dpy_, window_, property);
    for (size_t chunks = 0; chunks < max_chunks; ++chunks) {
      XEvent ev;
      if (!next(
              [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
              },
              ev)) {
        return std::nullopt;
      }
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(dpy_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                         &after, &data);
      const std::string chunk(reinterpret_cast<const char*>(data), items);
      if (data != nullptr) XFree(data);
      if (chunk.empty()) return text;
      text += chunk;
    }
    return text;
  }

 private:
  Atom property_type(Atom property) {
    Atom type = None;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy_, window_, property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                       &data);
    if (data != nullptr) XFree(data);
    return type;
  }

  // The next event that satisfies `pred`, waiting at most a few seconds (a guard against a hang).
  template <class Pred>
  bool next(Pred pred, XEvent& out) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      while (XPending(dpy_) > 0) {
        XNextEvent(dpy_, &out);
        if (pred(out)) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // In short slices, as the clipboard's own reader does: Xlib can hold an event it has
      // already read while XPending reports none.
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, std::min(int(left.count()), 20));
    }
  }

  Display* dpy_;
  Window window_ = None;
};

class X11ClipboardTest : public testing::XvfbSuite {
 protected:
  void SetUp() override {
    XvfbSuite::SetUp();
    if (IsSkipped()) return;
    if (std::system("command -v xclip > /dev/null") != 0) GTEST_SKIP() << "xclip is not installed";
  }
  std::unique_ptr<Clipboard> clipboard_ = Clipboard::Create();
};

TEST_F(X11ClipboardTest, ReadsWhatAnotherClientOwns) {
  xclip({"-i"}, "clip-h\xC3\xA9llo \xE2\x82\xAC");
  EXPECT_EQ(read_clipboard_text(*clipboard_, true), "clip-h\xC3\xA9llo \xE2\x82\xAC");
  // An owner that offers only STRING: Latin-1 becomes UTF-8.
  xclip({"-t", "STRING", "-i"}, "caf\xE9");
  EXPECT_EQ(clipboard_->read_text(), "caf\xC3\xA9");
  // Only an image: no text.
  xclip({"-t", "image/png", "-i"}, "\x89PNG\r\n\x1a\n....");
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);
}

TEST_F(X11ClipboardTest, WritesForOtherClients) {
  ASSERT_TRUE(write_clipboard_text(*clipboard_, "h\xC3\xA9llo \xE2\x82\xAC").ok());
  EXPECT_EQ(xclip({"-o"}), "h\xC3\xA9llo \xE2\x82\xAC");
  EXPECT_EQ(xclip({"-o", "-t", "STRING"}), "h\xE9llo ?");
  const std::string targets = xclip({"-o", "-t", "TARGETS"});
  for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT"}) {
    EXPECT_NE(targets.find(t), std::string::npos) << targets;
  }
  EXPECT_EQ(clipboard_->read_text(), "h\xC3\xA9llo \xE2\x82\xAC");  // our own owner answers us too
  // A second write replaces the first.
  ASSERT_TRUE(clipboard_->write_text("second").ok());
  EXPECT_EQ(xclip({"-o"}), "second");
  // Another client takes the selection: the owner lets go.
  xclip({"-i"}, "taken");
  EXPECT_EQ(clipboard_->read_text(), "taken");
}

TEST_F(X11ClipboardTest, LargeTextsTravelInChunks) {
  std::string big(1'500'000, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = char('a' + i % 26);
  ASSERT_TRUE(clipboard_->write_text(big).ok());
  EXPECT_EQ(xclip({"-o"}), big);
  auto back = clipboard_->read_text();
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == big) << back->size();
}

TEST_F(X11ClipboardTest, IncrTransfersToOneWindowDoNotDisturbEachOther) {
  std::string big(700'000, 'q');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = char('a' + i % 26);
  ASSERT_TRUE(clipboard_->write_text(big).ok());
  RawRequestor r;
  ASSERT_TRUE(r.ok());
  const Atom utf8 = r.atom("UTF8_STRING"), first = r.atom("BRV_FIRST"), second = r.atom("BRV_SECOND");
  // "whole", or what came instead (without printing the text).
  auto whole = [&](const std::optional<std::string>& got) {
    if (!got) return std::string("nothing");
    return *got == big ? std::string("whole") : std::to_string(got->size()) + " other bytes";
  };
  const std::string want = "whole";
  // Two targets at once: the end of one transfer leaves the other running.
  ASSERT_TRUE(r.start(utf8, first));
  ASSERT_TRUE(r.start(XA_STRING, second));
  EXPECT_EQ(whole(r.fetch(first)), want);
  EXPECT_EQ(whole(r.fetch(second)), want);
  // Asked again into the same property mid-transfer: the new transfer starts from the beginning.
  ASSERT_TRUE(r.start(utf8, first));
  ASSERT_TRUE(r.fetch(first, 1).has_value());
  ASSERT_TRUE(r.start(utf8, first));
  EXPECT_EQ(whole(r.fetch(first)), want);
}

TEST_F(X11ClipboardTest, ReadsAreBoundedInSize) {
  auto small = CreateX11Clipboard(X11ClipboardOptions{std::chrono::milliseconds(1000), 1000});
  xclip({"-i"}, std::string(1000, 'a'));
  EXPECT_EQ(small->read_text(), std::string(1000, 'a'));
  xclip({"-i"}, std::string(1001, 'b'));
  EXPECT_EQ(small->read_text(), std::nullopt);
  // Through INCR as well.
  ASSERT_TRUE(clipboard_->write_text(std::string(600'000, 'c')).ok());
  EXPECT_EQ(small->read_text(), std::nullopt);
}

TEST_F(X11ClipboardTest, ReadsAreBoundedInTime) {
  auto hung = StartTestClient({"hang-owner"});
  ASSERT_TRUE(hung.ok()) << hung.error().joined();
  auto quick = CreateX11Clipboard(X11ClipboardOptions{std::chrono::milliseconds(150), kMaxClipboardBytes});
  EXPECT_EQ(quick->read_text(), std::nullopt);
  // Without an owner the answer is immediate.
  hung->close_stdin();
  hung->wait();
  EXPECT_EQ(clipboard_->read_text(), std::nullopt);
}

// A server that resets when its last client leaves, with the clipboard's own connections as its only
// clients, as on a host whose desktop runs nothing else: a write must not give the server up between
// the previous owner and the next.
TEST(X11ClipboardOnlyClientTest, EveryWriteLandsWhenTheHostIsTheServersOnlyClient) {
  if (std::system("command -v xclip > /dev/null") != 0) GTEST_SKIP() << "xclip is not installed";
  auto server = testing::XvfbServer::Start(testing::XvfbReset::kWhenLastClientLeaves);
  if (!server.ok()) GTEST_SKIP() << "Xvfb is not available: " << server.error().joined();
  auto clipboard = Clipboard::Create();
  int lost = 0;
  std::string first_loss;
  for (int i = 0; i < 100; ++i) {
    const std::string text = "write " + std::to_string(i);
    const Status written = clipboard->write_text(text);
    const std::string back = xclip({"-o"});  // bounded: the child is waited for at most seconds
    if (written.ok() && back == text) continue;
    if (++lost == 1) {
      first_loss = text + ": " + (written.ok() ? "read back \"" + back + "\"" : written.error().joined());
    }
  }
  EXPECT_EQ(lost, 0) << "first: " << first_loss;
}

TEST(X11ClipboardNoDisplayTest, ReadIsAbsentAndWriteFails) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  auto clipboard = Clipboard::Create();
  EXPECT_EQ(clipboard->read_text(), std::nullopt);
  auto st = clipboard->write_text("x");
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().joined(), "DISPLAY is not set");
}

}  // namespace
}  // namespace brv
