// A host on the synthetic display (recording input backend, fixed accessibility tree, in-memory
// clipboard) and a viewer of it in the same process, both LAN-only on 127.0.0.1.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "clipboard/clipboard.h"
#include "host/host_start.h"
#include "input/synthetic_input_backend.h"
#include "runtime/runtime.h"
#include "viewer/viewer_connect.h"
#include "viewer/viewer_operations.h"
#include "wait/eventually.h"

namespace brv::e2e {

using testing::eventually;

struct E2eHostOptions {
  uint32_t width = 1280;
  uint32_t height = 720;
  VideoCodecKind codec = VideoCodecKind::kH264;
  bool auto_accept = false;
  PermissionLevel auto_accept_permission = PermissionLevel::kViewOnly;
  uint32_t fps = 30;
  RelayChoice relay = RelayChoice::Disabled();
  std::shared_ptr<Clipboard> clipboard = nullptr;  // none: an empty clipboard in memory
};

class E2eHost {
 public:
  E2eHost(Runtime& rt, E2eHostOptions options = {});
  ~E2eHost();
  E2eHost(const E2eHost&) = delete;
  E2eHost& operator=(const E2eHost&) = delete;

  HostState snapshot() const { return host_state_snapshot(handles_->state); }
  void command(HostCommand c) const { send_host_command(handles_->commands, std::move(c)); }
  std::string invite() const { return snapshot().invite; }
  std::vector<SyntheticInputEvent> input_events() const { return events_->snapshot(); }
  // Waits for the host's status to take the variant index `status_index`.
  bool wait_status(size_t status_index) const;

 private:
  Runtime& rt_;
  std::shared_ptr<SyntheticEventLog> events_;
  std::optional<HostHandles> handles_;
};

// Connects a viewer named "Helga" to `invite`.
Result<ViewerSession> connect_viewer(Runtime& rt, const std::string& invite, bool prefer_lossless,
                                     RelayChoice relay = RelayChoice::Disabled());

// The invite with the direct addresses taken out of its ticket: only a relay can carry the dial.
std::string relay_only_invite(const std::string& invite);

ViewerPhase viewer_phase(const ViewerSession& s);

}  // namespace brv::e2e
