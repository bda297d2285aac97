// The fixture of a test suite that shares one private Xvfb server: started before the suite's first
// test and stopped after its last; every test is skipped when the server cannot start. A suite whose
// own SetUp does more calls XvfbSuite::SetUp() first and returns when IsSkipped().
#pragma once

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "x11/xvfb_fixture.h"

namespace brv::testing {

class XvfbSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = XvfbServer::Start();
    if (server.ok()) server_ = std::move(server).value();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "Xvfb is not available";
  }

 private:
  static inline std::unique_ptr<XvfbServer> server_;
};

}  // namespace brv::testing
