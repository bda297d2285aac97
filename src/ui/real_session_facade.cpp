/*
 * Connects the window's abstract session interfaces to the functions that run hosts, viewers, the
 * AI bridge and short codes. Operations that must give a result are run with block_on, so the
 * caller waits for them; publishing and deleting a room are spawned and return at once. A
 * successful start hands back a link object that owns the handle or session it wraps. A bridge can
 * be started only on a viewer link made by this facade's own link class.
 */
#include "ui/real_session_facade.h"

#include <utility>

#include "a11y/os_ui_tree_provider.h"
#include "ai_bridge/bridge_listener.h"
#include "capture/monitor_capture_source.h"
#include "capture/synthetic_display.h"
#include "host/host_start.h"
#include "input/os_input_backend.h"
#include "input/synthetic_input_backend.h"
#include "rendezvous/code_service_url.h"
#include "rendezvous/rendezvous.h"
#include "viewer/viewer_connect.h"
#include "viewer/viewer_operations.h"

namespace brv::ui {

namespace {

// Owns the handles of a started host. State is read as a snapshot and commands go out through the
// queue, so the window touches the host in no other way.
class RealHostLink final : public HostLink {
 public:
  explicit RealHostLink(HostHandles handles) : handles_(std::move(handles)) {}
  HostState snapshot() const override { return host_state_snapshot(handles_.state); }
  void send(HostCommand command) override { send_host_command(handles_.commands, std::move(command)); }

 private:
  HostHandles handles_;  // dropping the sender closes the queue: the host stops
};

// Passes each call on to the viewer function for the session it owns. The link adds no state or
// checks of its own.
class RealViewerLink final : public ViewerLink {
 public:
  explicit RealViewerLink(ViewerSession session) : session_(std::move(session)) {}
  ViewerStatus status() const override { return session_status_snapshot(session_); }
  std::shared_ptr<const VideoFrame> latest_frame() const override { return viewer_latest_frame(session_); }
  void send_control(ControlMessage message) override { viewer_send_control(session_, std::move(message)); }
  void set_ai_mode(AiMode mode) override { viewer_set_ai_mode(session_, mode); }
  void approve(uint64_t id) override { viewer_approve_ai_action(session_, id); }
  void reject(uint64_t id) override { viewer_reject_ai_action(session_, id); }
  void freeze_ai() override { viewer_freeze_ai(session_); }
  void disconnect() override { viewer_disconnect(session_); }
  // Not part of ViewerLink: start_bridge needs the concrete session and reaches it through this
  // accessor after its cast.
  const ViewerSession& session() const { return session_; }

 private:
  ViewerSession session_;
};

// Has no operations, because its lifetime is its whole purpose: the bridge runs for as long as the
// owner keeps this object.
class RealBridgeLink final : public BridgeLink {
 public:
  explicit RealBridgeLink(AiBridgeHandle handle) : handle_(std::move(handle)) {}

 private:
  AiBridgeHandle handle_;  // destroying it stops the listener and deletes the discovery file
};

class RealSessionFacade final : public SessionFacade {
 public:
  explicit RealSessionFacade(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

  Result<std::unique_ptr<CaptureSource>> open_display_capture() override {
    Result<std::unique_ptr<MonitorCaptureSource>> source = list_monitors(0);
    if (!source) return std::move(source).error();
    // The Result holds a pointer to the concrete class, so it is unwrapped and wrapped again as a
    // pointer to the interface. The other openers and starters that can fail do the same.
    return std::unique_ptr<CaptureSource>(std::move(*source));
  }

  std::unique_ptr<CaptureSource> open_synthetic_display() override {
    return std::make_unique<SyntheticDisplay>(SyntheticDisplay::kDefaultWidth, SyntheticDisplay::kDefaultHeight);
  }

  Result<std::unique_ptr<InputBackend>> open_os_input() override {
    Result<std::unique_ptr<OsInputBackend>> backend = OsInputBackend::Create();
    if (!backend) return std::move(backend).error();
    return std::unique_ptr<InputBackend>(std::move(*backend));
  }

  std::unique_ptr<InputBackend> open_recording_input() override { return std::make_unique<SyntheticInputBackend>(); }

  // Waits until the host has started or failed. The capture source and input backend are moved in,
  // so after an error the caller has to open new ones before trying again.
  Result<std::unique_ptr<HostLink>> start_host(HostConfig config, std::unique_ptr<CaptureSource> capture,
                                               std::unique_ptr<InputBackend> input) override {
    HostEnvironment env;
    // Only the address is handed over; the pool still belongs to the runtime.
    env.blocking_pool = &runtime_->blocking_pool();
    Result<HostHandles> handles = runtime_->block_on(
        host_start(std::move(config), std::move(capture), std::move(input), make_os_ui_tree_provider(), env));
    if (!handles) return std::move(handles).error();
    return std::unique_ptr<HostLink>(std::make_unique<RealHostLink>(std::move(*handles)));
  }

  Result<std::string> resolve_join_code(std::string typed, RelayChoice relay) override {
    // The brv:: prefix is needed, as the member of the same name would otherwise hide the free
    // function.
    return runtime_->block_on(brv::resolve_join_code(RendezvousContext::on(*runtime_), std::move(typed), std::move(relay)));
  }

  Result<std::unique_ptr<ViewerLink>> connect_viewer(std::string invite, std::string display_name, RelayChoice relay,
                                                     AiMode ai_mode) override {
    Result<ViewerSession> session = runtime_->block_on(
        viewer_connect(std::move(invite), std::move(display_name), std::move(relay), false, ai_mode));
    if (!session) return std::move(session).error();
    return std::unique_ptr<ViewerLink>(std::make_unique<RealViewerLink>(std::move(*session)));
  }

  Result<std::unique_ptr<BridgeLink>> start_bridge(ViewerLink& viewer) override {
    // The interface does not expose a session, so the link's real class is checked at run time.
    // Another implementation of ViewerLink gives kInvalidInput before any listener is started.
    auto* real = dynamic_cast<RealViewerLink*>(&viewer);
    if (real == nullptr) return Error("not a viewer session of this process", ErrorKind::kInvalidInput);
    AiBridgeOptions options;
    options.blocking_pool = &runtime_->blocking_pool();
    Result<AiBridgeHandle> bridge = runtime_->block_on(start_ai_bridge_listener(real->session(), options));
    if (!bridge) return std::move(bridge).error();
    return std::unique_ptr<BridgeLink>(std::make_unique<RealBridgeLink>(std::move(*bridge)));
  }

  // Without the prefix this would call itself without end.
  std::optional<std::string> code_service_url() override { return brv::code_service_url(); }

  // Returns before the task has run, so there is no Result to check. The slot is shared because
  // the caller and the task each need to hold it, whichever finishes first.
  void spawn_publish(std::string base_url, std::string invite, std::shared_ptr<SharedShortCodeSlot> slot) override {
    runtime_->spawn(
        ui_publish_short_code_task(RendezvousContext::on(*runtime_), std::move(base_url), std::move(invite), std::move(slot)));
  }

  // Nothing about the outcome is reported back to the caller.
  void spawn_delete(PublishedRoom room) override {
    runtime_->spawn(rendezvous_delete_room(RendezvousContext::on(*runtime_), std::move(room)));
  }

  const Clock& clock() const override { return SteadyClock::instance(); }

 private:
  // Shared ownership keeps the runtime alive at least as long as the facade that waits and spawns
  // on it.
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace

std::unique_ptr<SessionFacade> make_real_session_facade(std::shared_ptr<Runtime> runtime) {
  return std::make_unique<RealSessionFacade>(std::move(runtime));
}

}  // namespace brv::ui
