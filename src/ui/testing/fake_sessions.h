// A session facade for tests: scripted outcomes for every start-up step, shared records of what the
// window asked for, and fake host and viewer sessions whose state tests set directly.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "ui/session_facade.h"

namespace brv::ui::testing {

// A host whose state the test writes and whose commands it reads.
struct FakeHost {
  HostState state;
  std::vector<HostCommand> commands;
  bool dropped = false;  // the window let go of the host (its command queue closed)
};

struct FakeViewer {
  ViewerStatus status;
  std::shared_ptr<const VideoFrame> frame;
  std::vector<ControlMessage> sent;
  std::vector<std::string> calls;  // "approve 7", "reject 7", "freeze", "mode 2", "disconnect"
  bool dropped = false;
};

class FakeSessions final : public SessionFacade {
 public:
  FakeSessions();

  // ---- scripted outcomes
  std::optional<Error> capture_error;
  std::optional<Error> os_input_error;
  std::optional<Error> host_error;
  std::optional<Error> connect_error;
  std::optional<Error> bridge_error;
  std::optional<std::string> code_url = std::string("https://codes.test");
  // What resolve_join_code answers for a trimmed text; texts not listed resolve to themselves.
  std::map<std::string, Result<std::string>> resolutions;
  std::string invite = "BRIV-FAKEINVITE";

  // ---- records
  std::vector<std::string> calls;  // one entry per facade call, in order
  std::string started_input;       // "os" or "recording": the backend the last host got
  HostConfig started_config;
  std::string resolved_text;       // the text the last resolve got
  std::vector<std::pair<std::string, std::string>> published;  // (base, invite)
  std::vector<std::shared_ptr<SharedShortCodeSlot>> publish_slots;
  std::vector<PublishedRoom> deleted;
  std::shared_ptr<FakeHost> host;      // the last host started
  std::shared_ptr<FakeViewer> viewer;  // the last viewer connected
  int bridges_alive = 0;

  ManualClock clock_;

  // ---- SessionFacade
  Result<std::unique_ptr<CaptureSource>> open_display_capture() override;
  std::unique_ptr<CaptureSource> open_synthetic_display() override;
  Result<std::unique_ptr<InputBackend>> open_os_input() override;
  std::unique_ptr<InputBackend> open_recording_input() override;
  Result<std::unique_ptr<HostLink>> start_host(HostConfig config, std::unique_ptr<CaptureSource> capture,
                                               std::unique_ptr<InputBackend> input) override;
  Result<std::string> resolve_join_code(std::string typed, RelayChoice relay) override;
  Result<std::unique_ptr<ViewerLink>> connect_viewer(std::string invite, std::string display_name, RelayChoice relay,
                                                     AiMode ai_mode) override;
  Result<std::unique_ptr<BridgeLink>> start_bridge(ViewerLink& viewer) override;
  std::optional<std::string> code_service_url() override { return code_url; }
  void spawn_publish(std::string base_url, std::string invite, std::shared_ptr<SharedShortCodeSlot> slot) override;
  void spawn_delete(PublishedRoom room) override;
  const Clock& clock() const override { return clock_; }
};

// A room as the service would return it, expiring `seconds` after the fake clock's now.
PublishedRoom fake_room(const Clock& clock, std::string code, int seconds = 600);

// The fake host connected to Tester with Full control over a direct path, the AI paused, an AI entry
// and a refused one in the activity, and an ask-user prompt pending: most of the connected view.
void connect_fake_host(FakeHost& host);

}  // namespace brv::ui::testing
