#include "a11y/linux/atspi_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace brv {
namespace {

// The soname of the libatspi ABI this program is built against; GLib and GObject come with it.
constexpr const char* kAtspiFile = "libatspi.so.0";

}  // namespace

Result<AtspiLibrary> load_atspi_library(const char* file) {
  // Kept loaded for the rest of the process: libatspi keeps process-wide state once initialised.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return Error(std::string("cannot load ") + file + ": " + (why != nullptr ? why : "unknown reason"),
                 ErrorKind::kUnsupported);
  }
  AtspiLibrary lib{};
  std::string missing;
  // dlsym on the handle also searches the libraries it depends on (GLib, GObject).
  auto resolve = [&](const char* name, auto& out) {
    out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(::dlsym(library, name));
    if (out == nullptr && missing.empty()) missing = name;
  };
  resolve("atspi_init", lib.atspi_init);
  resolve("atspi_set_timeout", lib.atspi_set_timeout);
  resolve("atspi_get_desktop", lib.atspi_get_desktop);
  resolve("atspi_accessible_get_child_count", lib.atspi_accessible_get_child_count);
  resolve("atspi_accessible_get_child_at_index", lib.atspi_accessible_get_child_at_index);
  resolve("atspi_accessible_get_name", lib.atspi_accessible_get_name);
  resolve("atspi_accessible_get_role", lib.atspi_accessible_get_role);
  resolve("atspi_accessible_get_role_name", lib.atspi_accessible_get_role_name);
  resolve("atspi_accessible_get_state_set", lib.atspi_accessible_get_state_set);
  resolve("atspi_accessible_get_collection_iface", lib.atspi_accessible_get_collection_iface);
  resolve("atspi_accessible_get_component_iface", lib.atspi_accessible_get_component_iface);
  resolve("atspi_component_get_extents", lib.atspi_component_get_extents);
  resolve("atspi_collection_get_matches", lib.atspi_collection_get_matches);
  resolve("atspi_match_rule_new", lib.atspi_match_rule_new);
  resolve("atspi_state_set_new", lib.atspi_state_set_new);
  resolve("atspi_state_set_contains", lib.atspi_state_set_contains);
  resolve("atspi_state_set_get_states", lib.atspi_state_set_get_states);
  resolve("g_object_ref", lib.g_object_ref);
  resolve("g_object_unref", lib.g_object_unref);
  resolve("g_error_free", lib.g_error_free);
  resolve("g_free", lib.g_free);
  resolve("g_array_new", lib.g_array_new);
  resolve("g_array_append_vals", lib.g_array_append_vals);
  resolve("g_array_free", lib.g_array_free);
  if (!missing.empty()) {
    ::dlclose(library);
    return Error(std::string(file) + " has no " + missing, ErrorKind::kUnsupported);
  }
  return lib;
}

Result<const AtspiLibrary*> atspi_library() {
  static std::once_flag once;
  static Result<AtspiLibrary> loaded = Error("libatspi not loaded yet");
  std::call_once(once, [] { loaded = load_atspi_library(kAtspiFile); });
  if (!loaded.ok()) return loaded.error();
  return &*loaded;
}

}  // namespace brv
