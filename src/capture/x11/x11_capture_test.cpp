// X11 capture against a private Xvfb server and a client that paints known colours.
#include <gtest/gtest.h>

#include "capture/monitor_capture_source.h"
#include "capture/x11/screen_capture_facility_x11.h"
#include "x11/xvfb_fixture.h"

// After gtest: Xlib's macros (None, Bool, Status...) must not reach its headers.
#include <X11/Xlib.h>
#undef Status

#include "capture/x11/x11_connection.h"

namespace brv {
namespace {

using testing::StartTestClient;
using testing::XvfbServer;

class X11CaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = XvfbServer::Start();
    if (server.ok()) server_ = std::move(server).value();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "Xvfb is not available";
  }
  static std::unique_ptr<XvfbServer> server_;
};
std::unique_ptr<XvfbServer> X11CaptureTest::server_;

std::array<uint8_t, 4> at(const VideoFrame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = f.rgba.data() + (size_t(y) * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(X11CaptureTest, CapturesWhatAClientDrew) {
  auto client = StartTestClient({"draw"});
  ASSERT_TRUE(client.ok()) << client.error().joined();
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "MIT-SHM" : "XGetImage");
    auto facility = CreateX11ScreenCaptureFacility(X11CaptureOptions{shm});
    ASSERT_TRUE(facility.ok());
    auto source = list_monitors_with(std::move(facility).value(), 0);
    ASSERT_TRUE(source.ok()) << source.error().joined();
    // Xvfb names no primary output: the first display counts as primary.
    const auto monitors = (*source)->monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 1920u);
    EXPECT_EQ(monitors[0].height, 1080u);
    EXPECT_TRUE(monitors[0].is_primary);

    auto frame = (*source)->capture_frame();
    ASSERT_TRUE(frame.ok()) << frame.error().joined();
    ASSERT_EQ(frame->width, 1920u);
    ASSERT_EQ(frame->height, 1080u);
    EXPECT_GT(frame->captured_us, 0u);
    using Px = std::array<uint8_t, 4>;
    EXPECT_EQ(at(*frame, 5, 5), (Px{0xff, 0, 0, 0xff}));
    EXPECT_EQ(at(*frame, 150, 49), (Px{0, 0xff, 0, 0xff}));
    EXPECT_EQ(at(*frame, 299, 0), (Px{0, 0, 0xff, 0xff}));
    EXPECT_EQ(at(*frame, 1919, 1079), (Px{0x12, 0x34, 0x56, 0xff}));
    EXPECT_EQ(at(*frame, 500, 500), (Px{0x10, 0x20, 0x30, 0xff}));
    EXPECT_EQ((*source)->target_rect(), (ScreenRect{0, 0, 1920, 1080}));
  }
}

TEST_F(X11CaptureTest, PrimaryComesFromRandR) {
  auto helper = StartTestClient({"monitors"});
  ASSERT_TRUE(helper.ok()) << helper.error().joined();
  auto source = list_monitors(0);
  ASSERT_TRUE(source.ok()) << source.error().joined();
  int primaries = 0;
  bool saw_left = false, saw_right = false;
  for (const MonitorInfo& m : (*source)->monitors()) {
    primaries += m.is_primary;
    if (m.name == "LEFT-TEST") {
      saw_left = true;
      EXPECT_FALSE(m.is_primary);
      EXPECT_EQ(m.width, 960u);
    }
    if (m.name == "RIGHT-TEST") {
      saw_right = true;
      EXPECT_TRUE(m.is_primary);
    }
  }
  EXPECT_TRUE(saw_left && saw_right);
  EXPECT_EQ(primaries, 1);
  // The capture covers only the chosen monitor.
  auto frame = (*source)->capture_frame();
  ASSERT_TRUE(frame.ok()) << frame.error().joined();
  EXPECT_EQ(frame->width, (*source)->target_rect().width);
}

TEST_F(X11CaptureTest, ProtocolErrorsBecomeErrors) {
  auto conn = X11Connection::Open();
  ASSERT_TRUE(conn.ok()) << conn.error().joined();
  X11ErrorTrap trap(**conn);
  XDestroyWindow((*conn)->display(), 0x3fffffff);  // no such window
  auto st = trap.finish("destroy window");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("destroy window: X error BadWindow"), std::string::npos)
      << st.error().message();
  // The error is not carried into the next sequence of requests.
  X11ErrorTrap next(**conn);
  XNoOp((*conn)->display());
  EXPECT_TRUE(next.finish("no-op").ok());
}

// A server that goes away makes captures fail; the process lives on.
TEST(X11CaptureLostServerTest, LostServerIsAnError) {
  auto server = XvfbServer::Start();
  if (!server.ok()) GTEST_SKIP() << "Xvfb is not available";
  auto source = list_monitors(0);
  ASSERT_TRUE(source.ok()) << source.error().joined();
  ASSERT_TRUE((*source)->capture_frame().ok());
  (*server)->kill_now();
  auto frame = (*source)->capture_frame();
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().message(), "failed to refresh monitor list");
  EXPECT_FALSE((*source)->capture_frame().ok());
}

}  // namespace
}  // namespace brv
