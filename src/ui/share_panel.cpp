/*
 * Draws the card a host sees while nobody is connected. Each frame takes one copy of the
 * short-code slot, derives a variant from it and the frame's time, and draws the matching card:
 * code in progress, digits, or the invite. Clicks copy text at once, but a wish for a new code is
 * kept until the card is finished and then handed to `request_short_code`, which changes the slot
 * for the next frame.
 */
#include "ui/share_panel.h"

#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "rendezvous/published_room.h"
#include "ui/screens.h"
#include "ui/session_actions.h"
#include "ui/widget_rules.h"
#include "ui/widgets.h"

namespace brv::ui {

// Expiry is worked out from the time passed in, so the slot stays Ready after its room runs out.
// The end is exclusive: at exactly `expires_at` the code already counts as expired. Idle and
// Unavailable both fall through to the invite.
ShareVariant share_variant(const ShortCodeSlot& slot, Clock::time_point now) {
  if (std::holds_alternative<ShortCodeSlot::Creating>(slot.value)) return ShareVariant::kCreating;
  if (const auto* ready = std::get_if<ShortCodeSlot::Ready>(&slot.value)) {
    return now < ready->room.expires_at ? ShareVariant::kCode : ShareVariant::kExpired;
  }
  return ShareVariant::kInvite;
}

// Minutes are not wrapped into hours: 125 gives 2:05 and 3725 gives 62:05. Even the largest input
// yields about 62 bytes, so the buffer does not cut the text.
std::string validity_text(uint64_t seconds_left) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "Valid for %llu:%02llu · Single use · P2P encrypted",
                static_cast<unsigned long long>(seconds_left / 60), static_cast<unsigned long long>(seconds_left % 60));
  return buf;
}

// For display only; the copy buttons use the full invite. From 55 bytes on, the result is 28 + 7 +
// 16 = 51 bytes, so it is shorter than the input and the two kept ends cannot overlap.
std::string shortened_invite(std::string_view invite) {
  if (invite.size() < 55) return std::string(invite);
  return std::string(invite.substr(0, 28)) + "  ...  " + std::string(invite.substr(invite.size() - 16));
}

namespace {

constexpr const char* kRevokeHint = "Press Esc twice anytime to revoke control.";

// A hint at the left and, when `button` is set, a small Ghost button at the right edge.
bool hint_row(const Frame& f, float width, const char* hint, const char* id, const char* button) {
  // The parts are placed from this point by absolute position; the end of the function returns
  // here and reserves one row of 24, so the layout below does not depend on what was drawn.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImFont* font = f.ui.font(Face::kRegular, 11.5f);
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + std::floor((24 - font->FontSize) / 2)));
  text_label(f.ui, Face::kRegular, 11.5f, f.ui.pal().text_faint, hint);
  bool clicked = false;
  if (button != nullptr) {
    // The right-aligned button needs its width before it is drawn. Face, text size and height here
    // must match those of the button, or its edge misses the row's end.
    const float w = button_geometry(0, text_width(f.ui, Face::kSemibold, 11.5f, button), 24).width;
    ImGui::SetCursorScreenPos(ImVec2(start.x + width - w, start.y));
    clicked = styled_button(f.ui, id, button, ButtonKind::kGhost, 0, 24, 11.5f).clicked;
  }
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, 24));
  return clicked;
}

void copy(App& app, const Frame& f, const std::string& text) {
  ImGui::SetClipboardText(text.c_str());
  app.copied_until = f.now + std::chrono::seconds(2);
}

void title_and_note(const Frame& f, const char* title, const char* note) {
  text_label(f.ui, Face::kSemibold, 20, f.ui.pal().text, title);
  gap(6);
  text_label(f.ui, Face::kRegular, 13, f.ui.pal().text_muted, note);
}

}  // namespace

void draw_share_panel(App& app, const Frame& f, const std::string& invite, float area_height) {
  const Palette& p = f.ui.pal();
  // A copy, because the publish task may write the slot during the frame; the variant and the room
  // read below must come from the same value.
  const ShortCodeSlot slot = app.short_code->get();
  const bool copied = app.copied_until && f.now < *app.copied_until;
  const ShareVariant variant = share_variant(slot, f.now);
  // An area of 600 gives (600 - 320) * 0.4 = 112 above the card; below 390 the minimum of 28 takes
  // over.
  gap(std::max((area_height - 320) * 0.4f, 28.0f));
  const float width = std::min(ImGui::GetContentRegionAvail().x, 560.0f);
  center_block(width);
  std::optional<std::string> request;  // acted on after drawing: it replaces the slot
  card_frame(f.ui, "##share_panel", width, 276, 28, [&](float inner) {
    const char* allow_note = "Nothing is shared until you click Allow on their connection request.";
    if (variant == ShareVariant::kCreating) {
      title_and_note(f, "Creating your 6-digit code...", allow_note);
      gap(22);
      framed(FrameStyle{p.input, p.border, 9, 14, 20}, inner, 0, [&](float box) {
        const char* dots = "• • •   • • •";
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((box - text_width(f.ui, Face::kMono, 24, dots)) / 2, 0.0f));
        text_label(f.ui, Face::kMono, 24, p.text_faint, dots);
      });
      gap(16);
      if (styled_button(f.ui, "##copy_invite_now", "Copy offline invite now", ButtonKind::kSecondary, inner, 42, 13.5f)
              .clicked) {
        copy(app, f, invite);
      }
      // Leaves the card's lambda, not the function, so the request check at the end still runs.
      return;
    }
    if (variant == ShareVariant::kCode) {
      // The get cannot throw: kCode is returned for a Ready slot and no other.
      const PublishedRoom& room = std::get<ShortCodeSlot::Ready>(slot.value).room;
      title_and_note(f, "Read this code over the phone", allow_note);
      gap(22);
      const ImVec2 row = ImGui::GetCursorScreenPos();
      // 374 is the row's full width: six boxes of 54, four gaps of 8 and the middle gap of 18.
      float x = row.x + std::max((inner - 374) / 2, 0.0f);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      ImFont* mono = f.ui.font(Face::kMono, 28);
      // Caps the row at six boxes and keeps a shorter code from being read past its end.
      const size_t n = std::min<size_t>(room.code.size(), 6);
      for (size_t i = 0; i < n; ++i) {
        // The wider gap before the fourth digit splits the code into two groups of three: boxes
        // start at 0, 62, 124, then 196.
        if (i > 0) x += i == 3 ? 18 : 8;
        const ImVec2 a(x, row.y), b(x + 54, row.y + 64);
        dl->AddRectFilled(a, b, to_im(p.input), 10);
        dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), to_im(p.border_strong), 10);
        dl->AddLine(ImVec2(a.x + 10, a.y + 1), ImVec2(b.x - 10, a.y + 1), to_im(p.highlight));
        const char* c = room.code.data() + i;
        const ImVec2 size = mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, c, c + 1);
        dl->AddText(mono, mono->FontSize, ImVec2(std::floor(a.x + (54 - size.x) / 2), std::floor(a.y + (64 - size.y) / 2)),
                    to_im(p.text), c, c + 1);
        x += 54;
      }
      // Painting through the draw list does not move the cursor, so the row's height is reserved
      // here.
      ImGui::Dummy(ImVec2(inner, 64));
      f.ui.record("##digits", room.code.substr(0, n), WidgetKind::kLabel);
      gap(12);
      const std::string valid = validity_text(short_code_time_left(room, app.clock()));
      if (hint_row(f, inner, valid.c_str(), "##new_code", "New code")) request = invite;
      gap(14);
      if (styled_button(f.ui, "##copy_code", copied ? "Copied to clipboard" : "Copy 6-digit code",
                        copied ? ButtonKind::kSuccess : ButtonKind::kPrimary, inner, 42, 13.5f)
              .clicked) {
        copy(app, f, room.formatted);
      }
      gap(12);
      if (hint_row(f, inner, kRevokeHint, "##copy_offline_invite", "Copy offline invite")) {
        // Bypasses `copy`, which would turn the code button to "Copied to clipboard" although the
        // code was not what was copied; the toast reports it instead.
        ImGui::SetClipboardText(invite.c_str());
        push_toast(app, "Offline BRIV-... invite copied");
      }
      return;
    }
    // Shared by the expired and the plain invite variants: the invite is offered in both, and the
    // title tells them apart.
    title_and_note(f, variant == ShareVariant::kExpired ? "6-digit code expired" : "Send this one-time invite",
                   "Nothing is shared until you confirm the 4-character check code.");
    gap(20);
    framed(FrameStyle{p.input, p.border, 9, 14, 13}, inner, 0,
           [&](float) { text_label(f.ui, Face::kMono, 13.5f, p.text, shortened_invite(invite)); });
    gap(16);
    if (styled_button(f.ui, "##copy_invite", copied ? "Copied to clipboard" : "Copy session invite",
                      copied ? ButtonKind::kSuccess : ButtonKind::kPrimary, inner, 42, 13.5f)
            .clicked) {
      copy(app, f, invite);
    }
    gap(12);
    // With the relay disabled, `request_short_code` would only set Unavailable and lead back to
    // this card, so the button is left out.
    const bool lan_only = app.launch.relay.kind() == RelayChoice::Kind::kDisabled;
    if (hint_row(f, inner, kRevokeHint, "##get_code", lan_only ? nullptr : "Get 6-digit code")) request = invite;
  });
  if (request) request_short_code(app, std::move(*request));
}

}  // namespace brv::ui
