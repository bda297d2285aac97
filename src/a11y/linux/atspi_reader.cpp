/*
 * Searches the AT-SPI desktop, application by application, for the first active window and returns
 * its title and focused element as a UiTree. AtspiReader::read holds a mutex for the whole search
 * and sets up libatspi before any helper calls it; a setup that fails is tried again on the next
 * read. Helpers turn a failed bus call into null, zero or an empty string, so an application that
 * does not answer is passed over. A deadline per read and fixed caps bound the search, and a read
 * that finds nothing still returns a tree with its time and size.
 */
#include "a11y/linux/atspi_reader.h"

#include <atspi/atspi.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "a11y/linux/atspi_mapping.h"
#include "base/clock.h"
#include "lazy/brv_lazy_atspi.h"

namespace brv {
namespace {

// Most applications and windows looked at, and most elements searched without the collection interface.
constexpr int kMaxApplications = 128;
constexpr int kMaxWindows = 64;
constexpr int kMaxSearchedElements = 4000;

// libatspi and its GLib and GObject calls are bound on first use (src/lazy): every helper below runs
// inside AtspiReader::read, after it loaded the library.

struct GObjectUnref {
  // A GObject reference is dropped when its GRef goes out of scope, so early returns and continue
  // leak nothing.
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Takes ownership of a GError and tells whether there was one.
bool failed(GError* error) {
  if (!error) return false;
  g_error_free(error);
  return true;
}

// Takes ownership of both arguments and frees the string on either path. A null string without an
// error becomes "", which keeps it apart from a failed call's nullopt.
std::optional<std::string> take_string(gchar* s, GError* error) {
  if (failed(error)) {
    g_free(s);
    return std::nullopt;
  }
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Asked before the library is loaded, so a process without a bus never loads it.
bool bus_configured() {
  for (const char* var : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
    const char* v = std::getenv(var);
    if (v && *v) return true;
  }
  return false;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  GRef<AtspiStateSet> set(atspi_accessible_get_state_set(a));
  return set && atspi_state_set_contains(set.get(), state);
}

GRef<AtspiAccessible> child_at(AtspiAccessible* parent, int i) {
  GError* error = nullptr;
  GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(parent, i, &error));
  if (failed(error)) return nullptr;
  return child;
}

// A failed call counts as no children, so the loops over children simply do not run.
int child_count(AtspiAccessible* a) {
  GError* error = nullptr;
  const int n = atspi_accessible_get_child_count(a, &error);
  return failed(error) ? 0 : n;
}

using Deadline = std::chrono::steady_clock::time_point;

bool expired(Deadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

// The focused element under a window: through the collection interface when the toolkit offers it,
// else by a bounded breadth-first walk.
GRef<AtspiAccessible> find_focused(AtspiAccessible* window, Deadline deadline) {
  if (GRef<AtspiCollection> collection{atspi_accessible_get_collection_iface(window)}) {
    GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_vals(wanted, &focused, 1);
    GRef<AtspiStateSet> states(atspi_state_set_new(wanted));
    g_array_free(wanted, TRUE);
    // Only the state set takes part in the match; attributes, roles and interfaces are left null.
    GRef<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                   ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                   nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(),
                                                   ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    if (!failed(error) && matches) {
      GRef<AtspiAccessible> found;
      // Each entry carries a reference of its own. The first is kept and the others are released
      // here, because freeing the array frees only its storage.
      for (guint i = 0; i < matches->len; ++i) {
        AtspiAccessible* a = g_array_index(matches, AtspiAccessible*, i);
        if (!found && a) {
          found.reset(a);
        } else if (a) {
          g_object_unref(a);
        }
      }
      g_array_free(matches, TRUE);
      // A query that fails or matches nothing falls through to the walk below instead of ending
      // the search.
      if (found) return found;
    }
  }
  std::vector<GRef<AtspiAccessible>> queue;
  // In parentheses: GLib defines a macro of that name.
  queue.emplace_back(GRef<AtspiAccessible>(static_cast<AtspiAccessible*>((g_object_ref)(window))));
  // The queue doubles as the visited list: next moves forward while children are added at the end,
  // which gives breadth-first order. The cap is tested here and in the inner loop, so one element
  // with a huge child list cannot exceed it.
  for (size_t next = 0; next < queue.size() && queue.size() < static_cast<size_t>(kMaxSearchedElements) &&
                        !expired(deadline);
       ++next) {
    AtspiAccessible* a = queue[next].get();
    // Index 0 is the window itself, which is expanded but never returned as the focused element.
    if (next > 0 && has_state(a, ATSPI_STATE_FOCUSED)) return std::move(queue[next]);
    const int n = child_count(a);
    for (int i = 0; i < n && queue.size() < static_cast<size_t>(kMaxSearchedElements); ++i) {
      if (auto c = child_at(a, i)) queue.push_back(std::move(c));
    }
  }
  return nullptr;
}

// Each property is fetched by its own call, and one that fails leaves its default, so a missing
// name does not lose the role or the states.
AtspiElement describe(AtspiAccessible* a) {
  AtspiElement e;
  GError* error = nullptr;
  e.role = atspi_accessible_get_role(a, &error);
  if (failed(error)) e.role = ATSPI_ROLE_INVALID;
  // Must be cleared before each call: failed() frees the error but cannot reset this pointer, and
  // GLib expects it to be null on entry.
  error = nullptr;
  gchar* role_name = atspi_accessible_get_role_name(a, &error);
  e.role_name = take_string(role_name, error).value_or("");
  error = nullptr;
  gchar* name = atspi_accessible_get_name(a, &error);
  e.name = take_string(name, error).value_or("");
  if (GRef<AtspiComponent> component{atspi_accessible_get_component_iface(a)}) {
    error = nullptr;
    AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
    if (!failed(error) && r) {
      e.x = r->x;
      e.y = r->y;
      e.w = r->width;
      e.h = r->height;
    }
    g_free(r);
  }
  if (GRef<AtspiStateSet> set{atspi_accessible_get_state_set(a)}) {
    GArray* states = atspi_state_set_get_states(set.get());
    if (states) {
      for (guint i = 0; i < states->len; ++i) e.states.push_back(g_array_index(states, AtspiStateType, i));
      g_array_free(states, TRUE);
    }
  }
  return e;
}

}  // namespace

AtspiReader::AtspiReader(AtspiReaderOptions options) : options_(std::move(options)) {
  // Calling an empty std::function would throw, so read can rely on a clock being set.
  if (!options_.now_us) options_.now_us = [] { return now_us(); };
}

UiTree AtspiReader::read(uint32_t width, uint32_t height) {
  // Taken before the lock, so it marks when the read was asked for; the deadline is taken after
  // it, so waiting for another reader does not use up the budget.
  const uint64_t captured_us = options_.now_us();
  std::lock_guard<std::mutex> lock(mu_);
  const Deadline deadline = std::chrono::steady_clock::now() + options_.read_budget;
  if (!initialised_) {
    if (!bus_configured()) return ui_tree_from_atspi(std::nullopt, std::nullopt, captured_us, width, height);
    // Without the library there is no bus to read, as when the bus cannot be reached.
    if (!load_atspi_library().ok()) return ui_tree_from_atspi(std::nullopt, std::nullopt, captured_us, width, height);
    const int rc = atspi_init();
    // atspi_init returns 0 on success and 1 when it was already initialised; both leave it usable.
    if (rc != 0 && rc != 1) return ui_tree_from_atspi(std::nullopt, std::nullopt, captured_us, width, height);
    const int ms = static_cast<int>(options_.call_timeout.count());
    atspi_set_timeout(ms, ms);
    // Set only after every step succeeded, so an earlier return leaves the next read to try again.
    initialised_ = true;
  }

  GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return ui_tree_from_atspi(std::nullopt, std::nullopt, captured_us, width, height);
  const int apps = std::min(child_count(desktop.get()), kMaxApplications);
  // The deadline is checked between calls, so a call already under way can overrun it, limited by
  // its own timeout.
  for (int i = 0; i < apps && !expired(deadline); ++i) {
    GRef<AtspiAccessible> app = child_at(desktop.get(), i);
    if (!app) continue;
    const int windows = std::min(child_count(app.get()), kMaxWindows);
    for (int j = 0; j < windows && !expired(deadline); ++j) {
      GRef<AtspiAccessible> window = child_at(app.get(), j);
      if (!window || !has_state(window.get(), ATSPI_STATE_ACTIVE)) continue;
      GError* error = nullptr;
      gchar* title = atspi_accessible_get_name(window.get(), &error);
      std::optional<std::string> active_window = take_string(title, error);
      std::optional<AtspiElement> focused;
      if (GRef<AtspiAccessible> f = find_focused(window.get(), deadline)) focused = describe(f.get());
      // The first active window ends the search even without a focused element; the tree then has
      // the title but no node.
      return ui_tree_from_atspi(std::move(active_window), focused, captured_us, width, height);
    }
  }
  return ui_tree_from_atspi(std::nullopt, std::nullopt, captured_us, width, height);
}

UiTreeProvider make_atspi_reader_provider(AtspiReaderOptions options) {
  // Shared by the callable and its copies, so they use one reader, with its lock and its
  // connection, for as long as any copy lives.
  auto reader = std::make_shared<AtspiReader>(std::move(options));
  return make_ui_tree_provider([reader](uint32_t w, uint32_t h) { return reader->read(w, h); });
}

}  // namespace brv
