// The one door between the window and the sessions. The window starts, steers and reads sessions only
// through these interfaces, so tests drive every screen with fakes and no network. Every call is made
// from the main thread; the blocking ones wait on the runtime and return when the step is done.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "capture/capture_source.h"
#include "codec/video_frame.h"
#include "host/host_config.h"
#include "host/host_state.h"
#include "input/input_backend.h"
#include "protocol/control_message.h"
#include "rendezvous/short_code_slot.h"
#include "runtime/clock.h"
#include "transport/relay_choice.h"
#include "viewer/viewer_state.h"

namespace brv::ui {

// A running host. Dropping it closes the host's command queue, which stops the host.
class HostLink {
 public:
  virtual ~HostLink() = default;
  virtual HostState snapshot() const = 0;
  // Fire and forget: a command sent after the host ended is dropped.
  virtual void send(HostCommand command) = 0;
};

// A running viewer session. Dropping it does not disconnect; disconnect() does.
class ViewerLink {
 public:
  virtual ~ViewerLink() = default;
  virtual ViewerStatus status() const = 0;
  virtual std::shared_ptr<const VideoFrame> latest_frame() const = 0;
  virtual void send_control(ControlMessage message) = 0;
  virtual void set_ai_mode(AiMode mode) = 0;
  virtual void approve(uint64_t action_id) = 0;
  virtual void reject(uint64_t action_id) = 0;
  virtual void freeze_ai() = 0;
  virtual void disconnect() = 0;
};

// The local AI bridge of a viewer. Dropping it stops the bridge and deletes its discovery file.
class BridgeLink {
 public:
  virtual ~BridgeLink() = default;
};

class SessionFacade {
 public:
  virtual ~SessionFacade() = default;

  // The display capture of display 0. Errors: the listing's.
  virtual Result<std::unique_ptr<CaptureSource>> open_display_capture() = 0;
  // The 1280 x 720 synthetic test display.
  virtual std::unique_ptr<CaptureSource> open_synthetic_display() = 0;
  // The operating system's input injection. Errors: its creation's.
  virtual Result<std::unique_ptr<InputBackend>> open_os_input() = 0;
  // The backend that records operations and injects nothing.
  virtual std::unique_ptr<InputBackend> open_recording_input() = 0;
  // Starts a host with the operating system's accessibility reader; blocks until the host listens.
  virtual Result<std::unique_ptr<HostLink>> start_host(HostConfig config, std::unique_ptr<CaptureSource> capture,
                                                       std::unique_ptr<InputBackend> input) = 0;

  // Turns what the helper typed into an invite; blocks. The outermost error message is for the user.
  virtual Result<std::string> resolve_join_code(std::string typed, RelayChoice relay) = 0;
  // Connects a viewer (returns once the session task runs, before the host answers); blocks.
  virtual Result<std::unique_ptr<ViewerLink>> connect_viewer(std::string invite, std::string display_name,
                                                             RelayChoice relay, AiMode ai_mode) = 0;
  // Starts the local AI bridge for a viewer session; blocks.
  virtual Result<std::unique_ptr<BridgeLink>> start_bridge(ViewerLink& viewer) = 0;

  // The short-code service base, or nothing when short codes are switched off.
  virtual std::optional<std::string> code_service_url() = 0;
  // Spawns the publish task, which later writes Ready or Unavailable into the slot. Returns at once.
  virtual void spawn_publish(std::string base_url, std::string invite, std::shared_ptr<SharedShortCodeSlot> slot) = 0;
  // Spawns the deletion of a room at the service; its outcome is ignored. Returns at once.
  virtual void spawn_delete(PublishedRoom room) = 0;

  // The monotonic clock of the window (toasts, the double Esc, code expiry).
  virtual const Clock& clock() const = 0;
};

}  // namespace brv::ui
