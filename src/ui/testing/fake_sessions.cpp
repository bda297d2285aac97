/*
 * Plays the part of real sessions for the window under test. The facade calls here log their name
 * first, so a step that then fails with a scripted error is still on record. The links handed to
 * the window share their FakeHost or FakeViewer with FakeSessions: state the test writes shows at
 * the window's next read, and what the window sends shows in the test's records. Those records
 * outlive the links, whose destructors only mark them dropped. Two free functions at the end make
 * a ready room and put a host into its connected state.
 */
#include "ui/testing/fake_sessions.h"

#include "capture/synthetic_display.h"
#include "input/synthetic_input_backend.h"

namespace brv::ui::testing {

namespace {

// A recording backend marked as the operating system's, so tests can tell which one a host got.
class FakeOsInput final : public SyntheticInputBackend {};

class FakeHostLink final : public HostLink {
 public:
  explicit FakeHostLink(std::shared_ptr<FakeHost> host) : host_(std::move(host)) {}
  ~FakeHostLink() override { host_->dropped = true; }
  // Returns a copy, so a snapshot the window already holds does not change when the test writes
  // the state again.
  HostState snapshot() const override { return host_->state; }
  void send(HostCommand command) override { host_->commands.push_back(std::move(command)); }

 private:
  std::shared_ptr<FakeHost> host_;
};

class FakeViewerLink final : public ViewerLink {
 public:
  explicit FakeViewerLink(std::shared_ptr<FakeViewer> v) : v_(std::move(v)) {}
  ~FakeViewerLink() override { v_->dropped = true; }
  ViewerStatus status() const override { return v_->status; }
  std::shared_ptr<const VideoFrame> latest_frame() const override { return v_->frame; }
  void send_control(ControlMessage message) override { v_->sent.push_back(std::move(message)); }
  // Only logs the enum's number; status.ai_mode stays as it was until the test changes it.
  void set_ai_mode(AiMode mode) override { v_->calls.push_back("mode " + std::to_string(static_cast<int>(mode))); }
  void approve(uint64_t id) override { v_->calls.push_back("approve " + std::to_string(id)); }
  void reject(uint64_t id) override { v_->calls.push_back("reject " + std::to_string(id)); }
  void freeze_ai() override { v_->calls.push_back("freeze"); }
  void disconnect() override { v_->calls.push_back("disconnect"); }

 private:
  std::shared_ptr<FakeViewer> v_;
};

class FakeBridge final : public BridgeLink {
 public:
  // Counts in FakeSessions::bridges_alive through a reference, so the FakeSessions must outlive
  // its bridges.
  explicit FakeBridge(int& alive) : alive_(alive) { ++alive_; }
  ~FakeBridge() override { --alive_; }

 private:
  int& alive_;
};

}  // namespace

FakeSessions::FakeSessions() = default;

Result<std::unique_ptr<CaptureSource>> FakeSessions::open_display_capture() {
  calls.push_back("open_display_capture");
  if (capture_error) return *capture_error;
  return std::unique_ptr<CaptureSource>(std::make_unique<SyntheticDisplay>(640, 360));
}

std::unique_ptr<CaptureSource> FakeSessions::open_synthetic_display() {
  calls.push_back("open_synthetic_display");
  return std::make_unique<SyntheticDisplay>(1280, 720);
}

Result<std::unique_ptr<InputBackend>> FakeSessions::open_os_input() {
  calls.push_back("open_os_input");
  if (os_input_error) return *os_input_error;
  return std::unique_ptr<InputBackend>(std::make_unique<FakeOsInput>());
}

std::unique_ptr<InputBackend> FakeSessions::open_recording_input() {
  calls.push_back("open_recording_input");
  return std::make_unique<SyntheticInputBackend>();
}

Result<std::unique_ptr<HostLink>> FakeSessions::start_host(HostConfig config, std::unique_ptr<CaptureSource> capture,
                                                           std::unique_ptr<InputBackend> input) {
  calls.push_back("start_host");
  // SyntheticInputBackend is the base of FakeOsInput, so the cast gives null for a plain recording
  // backend and the answer is "recording"; a null `input` reads the same. This and the config are
  // stored before the host_error check, so a failed start leaves them on record too.
  started_input = dynamic_cast<FakeOsInput*>(input.get()) != nullptr ? "os" : "recording";
  started_config = config;
  (void)capture;
  if (host_error) return *host_error;
  // Each start gets a fresh record: a link from an earlier start keeps its own FakeHost while
  // `host` moves on to this one. After a scripted failure `host` still points to the earlier one,
  // or is null.
  host = std::make_shared<FakeHost>();
  host->state.invite = invite;
  host->state.host_label = config.host_label;
  return std::unique_ptr<HostLink>(std::make_unique<FakeHostLink>(host));
}

Result<std::string> FakeSessions::resolve_join_code(std::string typed, RelayChoice) {
  calls.push_back("resolve_join_code");
  resolved_text = typed;
  // Matches the exact text. An entry can hold an error as well as an invite, which is how a test
  // scripts a failed lookup.
  if (auto it = resolutions.find(typed); it != resolutions.end()) return it->second;
  return typed;
}

Result<std::unique_ptr<ViewerLink>> FakeSessions::connect_viewer(std::string, std::string, RelayChoice, AiMode ai_mode) {
  calls.push_back("connect_viewer");
  if (connect_error) return *connect_error;
  viewer = std::make_shared<FakeViewer>();
  viewer->status.ai_mode = ai_mode;
  return std::unique_ptr<ViewerLink>(std::make_unique<FakeViewerLink>(viewer));
}

Result<std::unique_ptr<BridgeLink>> FakeSessions::start_bridge(ViewerLink&) {
  calls.push_back("start_bridge");
  if (bridge_error) return *bridge_error;
  return std::unique_ptr<BridgeLink>(std::make_unique<FakeBridge>(bridges_alive));
}

void FakeSessions::spawn_publish(std::string base_url, std::string invite_text, std::shared_ptr<SharedShortCodeSlot> slot) {
  calls.push_back("spawn_publish");
  published.emplace_back(std::move(base_url), std::move(invite_text));
  // Nothing is published and nothing here fills the slot; keeping the pointer lets a test set the
  // outcome later.
  publish_slots.push_back(std::move(slot));
}

void FakeSessions::spawn_delete(PublishedRoom room) {
  calls.push_back("spawn_delete");
  deleted.push_back(std::move(room));
}

PublishedRoom fake_room(const Clock& clock, std::string code, int seconds) {
  PublishedRoom room;
  room.code = code;
  // Splits after the third character: "482917" becomes "482 917". The code needs at least three
  // characters, since substr throws when its start lies past the end.
  room.formatted = code.substr(0, 3) + " " + code.substr(3);
  room.delete_token = "token-" + code;
  room.base_url = "https://codes.test";
  room.expires_at = clock.now() + std::chrono::seconds(seconds);
  return room;
}

void connect_fake_host(FakeHost& host) {
  // Only the fields assigned below change, so the invite and host_label from start_host stay.
  HostState& st = host.state;
  st.status = HostConnected{"Tester", "a1b2c3d4e5", "K7QZ"};
  st.path.label = "Direct (UDP) · 3 ms";
  st.permission = PermissionLevel::kControl;
  st.ai_paused = true;
  st.recent_audit = {
      AuditEntry{0, Actor::human("Tester"), "Drag refused: View only", true},
      AuditEntry{0, Actor::ai("claude"), "Click (200, 120)", false},
  };
  st.pending_prompt = PendingPrompt{Actor::ai("claude"), "Please type your password", 7};
}

}  // namespace brv::ui::testing
