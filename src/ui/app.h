// The window's one application record, its screen state and the frame function.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "protocol/records.h"
#include "rendezvous/short_code_slot.h"
#include "runtime/clock.h"
#include "transport/relay_choice.h"
#include "ui/input_events.h"
#include "ui/input_forwarding.h"
#include "ui/palette.h"
#include "ui/remote_texture.h"
#include "ui/session_facade.h"
#include "ui/shell_rules.h"
#include "ui/theme.h"

struct ImGuiStyle;

namespace brv::ui {

// What the window is told at start.
struct LaunchOptions {
  std::optional<std::string> join_code;  // a code to join at once, as typed
  std::optional<std::string> name;       // the display name instead of the default one
  RelayChoice relay = RelayChoice::Default();
  bool start_hosting = false;
  bool synthetic = false;  // share the synthetic test display
  ThemeId theme = ThemeId::kDark;
  AiMode ai_mode = AiMode::kCopilot;  // the starting AI mode of a viewer session
};

struct AppHome {};
struct AppHosting {
  std::unique_ptr<HostLink> host;
};
struct AppViewer {
  std::unique_ptr<BridgeLink> bridge;  // empty when the bridge failed to start
  std::unique_ptr<ViewerLink> session;
  HeldInput held;  // buttons and keys whose press went to the host, still to be released
};
using AppState = std::variant<AppHome, AppHosting, AppViewer>;

inline constexpr const char* kProductVersionLabel = "Brivantale 6";

// Everything of the window lives here; screens read and write its fields. Main thread only.
struct App {
  SessionFacade* sessions = nullptr;
  const FontBook* fonts = nullptr;
  ImGuiStyle* style = nullptr;  // the toolkit's style, rebuilt on theme switches

  AppState state = AppHome{};
  std::string code_input;
  std::string display_name;
  std::string host_label;
  LaunchOptions launch;
  ThemeId theme = ThemeId::kDark;
  bool settings_open = false;
  std::optional<Toast> toast;
  std::optional<std::string> status_error;
  std::optional<Clock::time_point> copied_until;
  std::optional<Clock::time_point> last_esc;
  Clock::time_point last_pointer_move{};
  std::unique_ptr<RemoteTexture> remote_texture;  // dropped on leaving a session
  RemoteTextureFactory* textures = nullptr;        // the window's GL factory; null: sizes only
  uint64_t last_frame_id = 0;
  std::shared_ptr<SharedShortCodeSlot> short_code = std::make_shared<SharedShortCodeSlot>();

  // Set by the frame function: whether to draw again in 33 ms without input.
  bool repaint_soon = false;

  const Clock& clock() const { return sessions->clock(); }
  Clock::time_point now() const { return clock().now(); }
};

// Builds the app: theme, names, the launch code, then the launch action (sharing or joining), which
// runs before the first frame. `user`/`username` are the environment's USER and USERNAME (null when
// unset). Main thread.
std::unique_ptr<App> create_app(SessionFacade& sessions, const FontBook& fonts, ImGuiStyle& style,
                                LaunchOptions launch, const char* user, const char* username);

// The frame function, between the toolkit's NewFrame and Render. `recorder` is for tests only.
void update_app(App& app, std::span<const InputEvent> events, WidgetRecorder* recorder = nullptr);

// How long the window may wait for input after the frame just drawn before it draws again (nothing:
// until input comes): the 33-ms repaint the frame asked for, else the toast's or copy notice's expiry.
std::optional<Clock::duration> next_frame_wait(const App& app);

// Sets the toast with a lifetime of 3 s, replacing any other.
void push_toast(App& app, std::string text);

// Flips the theme and restyles the toolkit.
void set_theme(App& app, ThemeId theme);

// The palette of the app's current theme and a drawing context for it.
Ui make_ui(const App& app, WidgetRecorder* recorder);

}  // namespace brv::ui
