// X11 capture against a private Xvfb server and a client that paints known colours.
#include <gtest/gtest.h>

#include "capture/monitor_capture_source.h"
#include "capture/x11/screen_capture_facility_x11.h"
#include "x11/xvfb_fixture.h"
#include "x11/xvfb_suite.h"

// After gtest: Xlib's macros (None, Bool, Status...) must not reach its headers.
#include <X11/Xlib.h>
#undef Status

#include "x11/x11_connection.h"

namespace brv {
namespace {

using testing::StartTestClient;
using testing::XvfbServer;

using X11CaptureTest = testing::XvfbSuite;

// Pixels are packed row by row at four bytes each with no row padding, so (5, 5) in a 1920-wide
// frame starts at byte (5 * 1920 + 5) * 4 = 38420. Nothing checks the range: x and y must lie
// inside the frame.
std::array<uint8_t, 4> at(const VideoFrame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = f.rgba.data() + (size_t(y) * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(X11CaptureTest, CapturesWhatAClientDrew) {
  auto client = StartTestClient({"draw"});
  ASSERT_TRUE(client.ok()) << client.error().joined();
  // Both transfer paths must deliver the same pixels from the same picture.
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "MIT-SHM" : "XGetImage");
    // The facility is moved into the source below, so each pass creates its own.
    auto facility = CreateX11ScreenCaptureFacility(X11CaptureOptions{shm});
    ASSERT_TRUE(facility.ok());
    auto source = list_monitors_with(std::move(facility).value(), 0);
    ASSERT_TRUE(source.ok()) << source.error().joined();
    // Xvfb names no primary output: the first display counts as primary.
    const auto monitors = (*source)->monitors();
    // Asserted rather than expected, because the next lines index element 0.
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 1920u);
    EXPECT_EQ(monitors[0].height, 1080u);
    EXPECT_TRUE(monitors[0].is_primary);

    auto frame = (*source)->capture_frame();
    ASSERT_TRUE(frame.ok()) << frame.error().joined();
    // at() does no bounds check, so a wrong size has to end the test before pixels are read.
    ASSERT_EQ(frame->width, 1920u);
    ASSERT_EQ(frame->height, 1080u);
    EXPECT_GT(frame->captured_us, 0u);
    using Px = std::array<uint8_t, 4>;
    EXPECT_EQ(at(*frame, 5, 5), (Px{0xff, 0, 0, 0xff}));
    EXPECT_EQ(at(*frame, 150, 49), (Px{0, 0xff, 0, 0xff}));
    EXPECT_EQ(at(*frame, 299, 0), (Px{0, 0, 0xff, 0xff}));
    // The last pixel of the last row: an error in stride or row count shows up here. Its three
    // channels differ, so a swapped order fails too.
    EXPECT_EQ(at(*frame, 1919, 1079), (Px{0x12, 0x34, 0x56, 0xff}));
    EXPECT_EQ(at(*frame, 500, 500), (Px{0x10, 0x20, 0x30, 0xff}));
    EXPECT_EQ((*source)->target_rect(), (ScreenRect{0, 0, 1920, 1080}));
  }
}

TEST_F(X11CaptureTest, PrimaryComesFromRandRAndCapturesCoverOneMonitor) {
  auto picture = StartTestClient({"draw"});
  ASSERT_TRUE(picture.ok()) << picture.error().joined();
  auto helper = StartTestClient({"monitors"});
  ASSERT_TRUE(helper.ok()) << helper.error().joined();
  // This source serves only to list the monitors; the capture below opens another one with the
  // index found by name.
  auto listed = list_monitors(0);
  ASSERT_TRUE(listed.ok()) << listed.error().joined();
  const auto monitors = (*listed)->monitors();
  std::optional<uint32_t> left, right;
  int primaries = 0;
  for (uint32_t i = 0; i < monitors.size(); ++i) {
    // The bool adds 0 or 1, so the later check also catches two monitors both marked primary.
    primaries += monitors[i].is_primary;
    if (monitors[i].name == "LEFT-TEST") left = i;
    if (monitors[i].name == "RIGHT-TEST") right = i;
  }
  // Both optionals are dereferenced from here on, so a missing monitor must stop the test.
  ASSERT_TRUE(left && right);
  EXPECT_FALSE(monitors[*left].is_primary);
  EXPECT_TRUE(monitors[*right].is_primary);
  EXPECT_EQ(primaries, 1);

  // The right monitor starts at x 960: the box drawn at (1900, 1070) lies at (940, 1070) in its frame.
  auto source = list_monitors(*right);
  ASSERT_TRUE(source.ok());
  auto frame = (*source)->capture_frame();
  ASSERT_TRUE(frame.ok()) << frame.error().joined();
  EXPECT_EQ((*source)->target_rect(), (ScreenRect{960, 0, 960, 1080}));
  using Px = std::array<uint8_t, 4>;
  EXPECT_EQ(at(*frame, 940, 1070), (Px{0x12, 0x34, 0x56, 0xff}));
  // Frame (0, 0) is (960, 0) on the whole screen.
  EXPECT_EQ(at(*frame, 0, 0), (Px{0x10, 0x20, 0x30, 0xff}));
}

TEST_F(X11CaptureTest, ProtocolErrorsBecomeErrors) {
  auto conn = X11Connection::Open();
  ASSERT_TRUE(conn.ok()) << conn.error().joined();
  // The trap must exist before the request is sent: Xlib buffers requests, and the server's error
  // arrives later, not as the call's return value.
  X11ErrorTrap trap(**conn);
  XDestroyWindow((*conn)->display(), 0x3fffffff);  // no such window
  auto st = trap.finish("destroy window");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("destroy window: X error BadWindow"), std::string::npos)
      << st.error().message();
  // The error is not carried into the next sequence of requests.
  X11ErrorTrap next(**conn);
  // A no-op request cannot fail by itself, so an error reported here could only be left over from
  // the destroy request.
  XNoOp((*conn)->display());
  EXPECT_TRUE(next.finish("no-op").ok());
}

// A server that goes away makes captures fail; the process lives on.
TEST(X11CaptureLostServerTest, LostServerIsAnError) {
  // Starts a server of its own, because the test kills it.
  auto server = XvfbServer::Start();
  if (!server.ok()) GTEST_SKIP() << "Xvfb is not available";
  auto source = list_monitors(0);
  ASSERT_TRUE(source.ok()) << source.error().joined();
  // A capture that works first ties the later failure to the killed server.
  ASSERT_TRUE((*source)->capture_frame().ok());
  (*server)->kill_now();
  auto frame = (*source)->capture_frame();
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().message(), "failed to refresh monitor list");
  // A repeated attempt after the failure must also return an error.
  EXPECT_FALSE((*source)->capture_frame().ok());
}

}  // namespace
}  // namespace brv
