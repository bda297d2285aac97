// libatspi (with the GLib and GObject calls the reader needs), loaded when the reader first reads
// rather than at process start: only the live desktop's reader uses it, and it brings D-Bus, systemd's
// client library and their own dependencies into every process that links it.
#pragma once

#include <atspi/atspi.h>

#include "base/result.h"

namespace brv {

// The functions the reader calls, each typed as the library's header declares it.
struct AtspiLibrary {
  decltype(&::atspi_init) atspi_init;
  decltype(&::atspi_set_timeout) atspi_set_timeout;
  decltype(&::atspi_get_desktop) atspi_get_desktop;
  decltype(&::atspi_accessible_get_child_count) atspi_accessible_get_child_count;
  decltype(&::atspi_accessible_get_child_at_index) atspi_accessible_get_child_at_index;
  decltype(&::atspi_accessible_get_name) atspi_accessible_get_name;
  decltype(&::atspi_accessible_get_role) atspi_accessible_get_role;
  decltype(&::atspi_accessible_get_role_name) atspi_accessible_get_role_name;
  decltype(&::atspi_accessible_get_state_set) atspi_accessible_get_state_set;
  decltype(&::atspi_accessible_get_collection_iface) atspi_accessible_get_collection_iface;
  decltype(&::atspi_accessible_get_component_iface) atspi_accessible_get_component_iface;
  decltype(&::atspi_component_get_extents) atspi_component_get_extents;
  decltype(&::atspi_collection_get_matches) atspi_collection_get_matches;
  decltype(&::atspi_match_rule_new) atspi_match_rule_new;
  decltype(&::atspi_state_set_new) atspi_state_set_new;
  decltype(&::atspi_state_set_contains) atspi_state_set_contains;
  decltype(&::atspi_state_set_get_states) atspi_state_set_get_states;
  decltype(&::g_object_ref) g_object_ref;
  decltype(&::g_object_unref) g_object_unref;
  decltype(&::g_error_free) g_error_free;
  decltype(&::g_free) g_free;
  decltype(&::g_array_new) g_array_new;
  decltype(&::g_array_append_vals) g_array_append_vals;
  decltype(&::g_array_free) g_array_free;
};

// The system's libatspi, loaded and resolved once (the first caller does it, others wait); later
// calls return the same table or the same error, which names the library and what failed.
Result<const AtspiLibrary*> atspi_library();

// Loads `file` and resolves the table, without keeping it: how atspi_library starts, open for tests of
// the failures.
Result<AtspiLibrary> load_atspi_library(const char* file);

}  // namespace brv
