/*
 * Starts a host with a synthetic display on the caller's runtime and dials it from the same
 * process. The E2eHost constructor blocks until startup has finished and keeps the handles through
 * which the tests send commands and read state. The destructor works in reverse: it sends a stop,
 * polls for the status, then polls until its own handle is the last owner of the state, so the
 * Runtime must outlive the E2eHost.
 */
#include "e2e_fixture.h"

#include <thread>

#include <gtest/gtest.h>

#include "a11y/synthetic_ui_tree.h"
#include "base/clock.h"
#include "capture/synthetic_display.h"
#include "clipboard/clipboard.h"
#include "invite/invite_rewrite.h"

namespace brv::e2e {

using namespace std::chrono_literals;

E2eHost::E2eHost(Runtime& rt, E2eHostOptions options) : rt_(rt) {
  HostConfig config;
  config.host_label = "E2E desk";
  config.relay = options.relay;
  config.max_width = 1920;
  config.fps = options.fps;
  config.bitrate = 4'000'000;
  config.auto_accept = options.auto_accept;
  config.codec = options.codec;
  config.auto_accept_permission = options.auto_accept_permission;
  auto input = std::make_unique<SyntheticInputBackend>();
  // The log is fetched before the backend is moved into the host; input_events() reads it through
  // this shared pointer.
  events_ = input->events();
  HostEnvironment env;
  env.blocking_pool = &rt.blocking_pool();
  env.clipboard = options.clipboard ? options.clipboard : std::make_shared<MemoryClipboard>();
  env.bind.bind_address = "127.0.0.1";
  auto start = host_start(std::move(config), std::make_unique<SyntheticDisplay>(options.width, options.height),
                          std::move(input), make_synthetic_ui_tree_provider(false, [] { return now_us(); }),
                          std::move(env));
  Result<HostHandles> started = rt.block_on(std::move(start));
  EXPECT_TRUE(started.ok()) << started.error().joined();
  // After a failed start handles_ stays empty. The destructor checks for that; snapshot() and
  // command() need it set.
  if (started.ok()) handles_.emplace(std::move(*started));
}

E2eHost::~E2eHost() {
  if (!handles_) return;
  const HostCommand stop = CmdStop{};
  command(stop);
  // Index 5 is the stopped alternative, kStopped in the session tests.
  EXPECT_TRUE(wait_status(5)) << "the host stops";
  // The accept loop still closes its endpoint after that; it lets go of the state when it is done,
  // and no task may outlive the runtime.
  EXPECT_TRUE(eventually([&] { return handles_->state.use_count() == 1; })) << "the accept loop ends";
}

bool E2eHost::wait_status(size_t status_index) const {
  return eventually([&] { return snapshot().status.index() == status_index; });
}

Result<ViewerSession> connect_viewer(Runtime& rt, const std::string& invite, bool prefer_lossless,
                                     RelayChoice relay) {
  ViewerConnectOptions options;
  options.bind.bind_address = "127.0.0.1";
  auto connect = viewer_connect(invite, "Helga", std::move(relay), prefer_lossless, AiMode::kSupervised, options);
  return rt.block_on(std::move(connect));
}

// The empty list replaces the direct addresses.
std::string relay_only_invite(const std::string& invite) { return testing::invite_with_direct(invite, {}); }

ViewerPhase viewer_phase(const ViewerSession& s) { return session_status_snapshot(s).phase; }

}  // namespace brv::e2e
