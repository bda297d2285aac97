// The screens the central panel hands the frame to, one file each (home, hosting, viewer, settings
// form). Each draws from the frame's one snapshot and acts through the session actions or the
// snapshot's session. Main thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/host_state.h"
#include "ui/app.h"
#include "ui/input_events.h"
#include "ui/theme.h"
#include "viewer/viewer_state.h"

namespace brv::ui {

// What one frame hands to every drawing routine.
struct Frame {
  Ui ui;
  std::span<const InputEvent> events;
  Clock::time_point now;
};

// A full-width bar in `surface` with the given inner margins around `contents`, and a 1-px `border`
// line along its bottom edge.
void top_bar_container(const Frame& f, float margin_x, float margin_y, const std::function<void(float width)>& contents);
// Places the next item of height `item_h` at x, centred in a row that starts at `row_top`.
void place_in_row(float x, float row_top, float row_h, float item_h);
// The product mark and a title, from the cursor, centred in a row of `row_h`.
void draw_title_block(const Frame& f, float row_top, float row_h, float logo_size, const char* title, float title_size);

void draw_central_panel(App& app, const Frame& f);

// The height of the band along the window's bottom edge that the corner labels take (with a small
// gap above them): the screens' scrolling bodies end above it, so no body text is drawn under them.
float corner_band_height(const Ui& ui);
// The body of a screen below its top bar, in an area that scrolls when the body is taller than the
// window (as at the window's minimum size) and ends above the corner band. The body is drawn between
// equal side margins as wide as the scroll bar, which stands in the right one. `body` receives the
// height of the whole area below the top bar, which the screens' top spaces are computed from.
void scrolling_body(const Frame& f, const char* id, const std::function<void(float area_height)>& body);

void draw_home_top_bar(App& app, const Frame& f, float width);
void draw_home_body(App& app, const Frame& f, float top_space);

void draw_hosting_top_bar(App& app, const Frame& f, const HostState& snapshot, float width);
// `area_height` is the height below the top bar (scrolling_body).
void draw_hosting_body(App& app, const Frame& f, const HostState& snapshot, float area_height);

// The panel while nobody is connected (the host's invite given), below its top space in an area of
// `area_height`.
void draw_share_panel(App& app, const Frame& f, const std::string& invite, float area_height);

// A label centred both ways in the space left.
void centered_label(const Frame& f, Face face, float size, Premul colour, std::string_view text);

// The viewing screen. The top bar returns whether "Leave" was clicked: the caller leaves once the
// frame no longer needs the session.
bool draw_viewer_top_bar(App& app, const Frame& f, const ViewerStatus& status, ViewerLink& session, float width);
void draw_viewer_body(App& app, const Frame& f, AppViewer& viewer, const ViewerStatus& status);
void draw_connecting_label(const Frame& f);
void draw_waiting_label(const Frame& f);
void draw_check_code_card(const Frame& f, const std::string& host_label, const std::string& check_code);
// The card of the AI action waiting for approval, inside its floating area.
void draw_approval_card(const Frame& f, const PendingAiActionInfo& action, ViewerLink& session);
// The remote picture, its overlays and the input forwarding (Connected phase).
void draw_remote_canvas(App& app, const Frame& f, AppViewer& viewer, const ViewerStatus& status);

void draw_settings_form(App& app, const Frame& f);
// The settings form's read-only box of the MCP configuration `config`.
void draw_mcp_config_box(const Frame& f, std::string config);

// `text` centred in the column [left, left + width) (window coordinates), wrapped there when wider.
void centred_text(const Frame& f, float left, float width, Face face, float size, Premul colour, std::string_view text);

// The cards that end a session; each returns whether "Back to home" was clicked.
bool draw_host_ended_card(const Frame& f, std::string_view text);
bool draw_viewer_ended_card(const Frame& f, std::string_view text);

}  // namespace brv::ui
