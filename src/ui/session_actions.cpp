/*
 * Moves the window between home, hosting and viewing by replacing `app.state`, and keeps the
 * short-code slot in step. Both start functions clear the error line, then acquire their parts in
 * order and assign the new state once the session exists, so a failed step leaves the window where
 * it was. Sharing ends with a code request, whose publish task fills the shared slot later;
 * leaving ends the session before its handle is dropped.
 */
#include "ui/session_actions.h"

#include <utility>

#include "base/text.h"

namespace brv::ui {

namespace {

// Replaces the slot and, when it held a published room, has that room deleted at the service.
void replace_slot(App& app, ShortCodeSlot next) {
  // A separate get and set would leave a gap in which the publish task could write a room that is
  // then overwritten without being deleted.
  ShortCodeSlot old = app.short_code->exchange(std::move(next));
  if (auto* ready = std::get_if<ShortCodeSlot::Ready>(&old.value)) app.sessions->spawn_delete(std::move(ready->room));
}

}  // namespace

HostConfig window_host_config(std::string host_label, RelayChoice relay) {
  HostConfig config;
  config.host_label = std::move(host_label);
  config.relay = std::move(relay);
  config.max_width = 1920;
  config.fps = 24;
  config.bitrate = 3'500'000;
  // Keeps the share panel's promise that nothing is shared until the user clicks Allow.
  config.auto_accept = false;
  config.codec = VideoCodecKind::kH264;
  config.auto_accept_permission = PermissionLevel::kViewOnly;
  return config;
}

void start_sharing(App& app) {
  app.status_error.reset();
  SessionFacade& s = *app.sessions;
  std::unique_ptr<CaptureSource> capture;
  std::unique_ptr<InputBackend> input;
  if (app.launch.synthetic) {
    capture = s.open_synthetic_display();
    input = s.open_recording_input();
  } else {
    Result<std::unique_ptr<CaptureSource>> display = s.open_display_capture();
    if (!display) {
      app.status_error = "Screen capture unavailable: " + display.error().joined();
      return;
    }
    capture = std::move(*display);
    Result<std::unique_ptr<InputBackend>> os_input = s.open_os_input();
    if (os_input) {
      input = std::move(*os_input);
    } else {
      // The session runs, but remote input changes nothing on this computer.
      push_toast(app, "View-only fallback: " + os_input.error().message());
      input = s.open_recording_input();
    }
  }
  Result<std::unique_ptr<HostLink>> host =
      s.start_host(window_host_config(app.host_label, app.launch.relay), std::move(capture), std::move(input));
  if (!host) {
    app.status_error = "Could not start sharing: " + host.error().joined();
    return;
  }
  // Read before the move below, which leaves `host` holding a null pointer.
  std::string invite = (*host)->snapshot().invite;
  app.state = AppHosting{std::move(*host)};
  request_short_code(app, std::move(invite));
}

void start_joining(App& app) {
  app.status_error.reset();
  SessionFacade& s = *app.sessions;
  Result<std::string> invite = s.resolve_join_code(std::string(trim_white_space(app.code_input)), app.launch.relay);
  if (!invite) {
    // The outermost message alone, since the facade words it for the user; the other failures show
    // the joined chain.
    app.status_error = invite.error().message();
    return;
  }
  Result<std::unique_ptr<ViewerLink>> viewer =
      s.connect_viewer(std::move(*invite), app.display_name, app.launch.relay, app.launch.ai_mode);
  if (!viewer) {
    app.status_error = "Could not connect: " + viewer.error().joined();
    return;
  }
  // The bridge gets a reference to the session itself, so moving the owning pointer into `state`
  // afterwards does not change the address it was given.
  Result<std::unique_ptr<BridgeLink>> bridge = s.start_bridge(**viewer);
  AppViewer state;
  state.session = std::move(*viewer);
  if (bridge) state.bridge = std::move(*bridge);  // a failed bridge only means no AI access
  app.state = std::move(state);
}

void request_short_code(App& app, std::string invite) {
  std::optional<std::string> base;
  if (app.launch.relay.kind() != RelayChoice::Kind::kDisabled) base = app.sessions->code_service_url();
  if (!base) {
    // A room held here is dropped, not deleted: it expires at the service on its own.
    app.short_code->set(ShortCodeSlot{ShortCodeSlot::Unavailable{}});
    return;
  }
  // Creating goes in before the task starts: in the other order a quick publish could have its
  // Ready overwritten by Creating.
  replace_slot(app, ShortCodeSlot{ShortCodeSlot::Creating{}});
  app.sessions->spawn_publish(std::move(*base), std::move(invite), app.short_code);
}

void leave_session(App& app) {
  replace_slot(app, ShortCodeSlot{ShortCodeSlot::Idle{}});
  if (auto* hosting = std::get_if<AppHosting>(&app.state)) {
    hosting->host->send(CmdStop{});
  } else if (auto* viewer = std::get_if<AppViewer>(&app.state)) {
    viewer->session->disconnect();
  }
  app.state = AppHome{};  // drops the handles: the bridge stops and its discovery file goes
  app.remote_texture.reset();
  app.last_frame_id = 0;
  // Otherwise a panel opened within two seconds of a copy would still say "Copied to clipboard".
  app.copied_until.reset();
}

}  // namespace brv::ui
