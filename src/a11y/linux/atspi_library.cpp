#include "a11y/linux/atspi_library.h"

#include "base/shared_library.h"

namespace brv {
namespace {

// The soname of the libatspi ABI this program is built against; GLib and GObject come with it.
constexpr const char* kAtspiFile = "libatspi.so.0";

}  // namespace

Result<AtspiLibrary> load_atspi_library(const char* file) {
  // Kept loaded for the rest of the process: libatspi keeps process-wide state once initialised. The
  // GLib and GObject functions come from the libraries it depends on.
  return load_function_table<AtspiLibrary>(file, [](SharedLibrary& library, AtspiLibrary& lib) {
    library.resolve("atspi_init", lib.atspi_init);
    library.resolve("atspi_set_timeout", lib.atspi_set_timeout);
    library.resolve("atspi_get_desktop", lib.atspi_get_desktop);
    library.resolve("atspi_accessible_get_child_count", lib.atspi_accessible_get_child_count);
    library.resolve("atspi_accessible_get_child_at_index", lib.atspi_accessible_get_child_at_index);
    library.resolve("atspi_accessible_get_name", lib.atspi_accessible_get_name);
    library.resolve("atspi_accessible_get_role", lib.atspi_accessible_get_role);
    library.resolve("atspi_accessible_get_role_name", lib.atspi_accessible_get_role_name);
    library.resolve("atspi_accessible_get_state_set", lib.atspi_accessible_get_state_set);
    library.resolve("atspi_accessible_get_collection_iface", lib.atspi_accessible_get_collection_iface);
    library.resolve("atspi_accessible_get_component_iface", lib.atspi_accessible_get_component_iface);
    library.resolve("atspi_component_get_extents", lib.atspi_component_get_extents);
    library.resolve("atspi_collection_get_matches", lib.atspi_collection_get_matches);
    library.resolve("atspi_match_rule_new", lib.atspi_match_rule_new);
    library.resolve("atspi_state_set_new", lib.atspi_state_set_new);
    library.resolve("atspi_state_set_contains", lib.atspi_state_set_contains);
    library.resolve("atspi_state_set_get_states", lib.atspi_state_set_get_states);
    library.resolve("g_object_ref", lib.g_object_ref);
    library.resolve("g_object_unref", lib.g_object_unref);
    library.resolve("g_error_free", lib.g_error_free);
    library.resolve("g_free", lib.g_free);
    library.resolve("g_array_new", lib.g_array_new);
    library.resolve("g_array_append_vals", lib.g_array_append_vals);
    library.resolve("g_array_free", lib.g_array_free);
  });
}

Result<const AtspiLibrary*> atspi_library() {
  // Loaded by the first caller, whatever its thread; the table or the error is kept for the process.
  static const Result<AtspiLibrary> loaded = load_atspi_library(kAtspiFile);
  if (!loaded.ok()) return loaded.error();
  return &*loaded;
}

}  // namespace brv
