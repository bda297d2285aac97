// The fixture of a test that needs a private Xvfb server of its own: started before each test and
// killed after it, so no window of one test is left for the next to find. A test fails (not skips)
// when the server cannot start. A fixture whose own SetUp does more calls XvfbTest::SetUp() first
// and returns when HasFatalFailure().
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "x11/xvfb_fixture.h"

namespace brv::testing {

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<XvfbServer>> server = XvfbServer::Start();
    ASSERT_TRUE(server.ok()) << server.error().joined();
    xvfb_ = std::move(server).value();
  }

  // The DISPLAY name of this test's server.
  const std::string& display() const { return xvfb_->display_name(); }

 private:
  std::unique_ptr<XvfbServer> xvfb_;
};

}  // namespace brv::testing
