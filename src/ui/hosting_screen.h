// What the sharing screen decides from a host snapshot, kept apart from the drawing so it can be checked
// without a toolkit: the top bar's pill and the rows of the activity list.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "host/host_state.h"
#include "protocol/records.h"
#include "ui/palette.h"

namespace brv::ui {

struct HostPill {
  std::string text;
  Premul dot;
};

// "Approval needed" (warning) while a helper asks; the path label, or "Connected" when it is empty
// (success) while connected; "Waiting for helper" (accent text) otherwise.
HostPill host_pill(const Palette& p, const HostState& snapshot);

// At most this many entries are listed, newest first.
inline constexpr size_t kActivityRows = 25;

struct ActivityRow {
  std::string actor;  // the pill's text
  Premul dot;         // danger when blocked, accent for an AI, muted for a person
  Premul summary_colour;
  const AuditEntry* entry = nullptr;  // into the list given
};

// The rows of the activity list: the newest entries first, at most kActivityRows.
std::vector<ActivityRow> activity_rows(const Palette& p, const std::deque<AuditEntry>& audit);

// The permission selector's values, in the order its options are drawn.
int permission_option(PermissionLevel level);
PermissionLevel permission_from_option(int value);

}  // namespace brv::ui
