/*
 * Checks the time limits of host_state_snapshot to the nanosecond with a hand-driven clock, and
 * the host label and stream defaults that come from the host configuration. The label cases change
 * real environment variables, so a guard puts the old values back afterwards.
 */
#include "host/host_state.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "host/host_config.h"

namespace brv {
namespace {

TEST(HostStateTest, SnapshotHidesExpiredAnnotationsAndStaleCursor) {
  ManualClock clock;
  auto handle = std::make_shared<SharedHostState>(host_state_default(), clock);
  const auto now = clock.now();
  {
    // The scope must end before the snapshot, which locks the same non-recursive mutex and would
    // otherwise deadlock.
    std::lock_guard lock(handle->mu);
    Annotation a;
    a.id = 1;
    handle->state.annotations.push_back({a, now});  // expires exactly now: hidden
    a.id = 2;
    handle->state.annotations.push_back({a, now + std::chrono::nanoseconds(1)});
    handle->state.ai_cursor = HostAiCursor{Actor::ai("AI"), now - std::chrono::seconds(5), 0.5, 0.5};
  }
  HostState snap = host_state_snapshot(handle);
  ASSERT_EQ(snap.annotations.size(), 1u);
  EXPECT_EQ(snap.annotations[0].annotation.id, 2u);
  EXPECT_TRUE(snap.ai_cursor.has_value());  // exactly 5 s old stays

  // One nanosecond tips both limits: annotation 2 now expires exactly now, and the cursor is 5
  // seconds and 1 nanosecond old.
  clock.advance(std::chrono::nanoseconds(1));
  snap = host_state_snapshot(handle);
  EXPECT_TRUE(snap.annotations.empty());
  EXPECT_FALSE(snap.ai_cursor.has_value());
  // The shared state itself is untouched.
  std::lock_guard lock(handle->mu);
  EXPECT_EQ(handle->state.annotations.size(), 2u);
  EXPECT_TRUE(handle->state.ai_cursor.has_value());
}

// Saves USER and USERNAME on construction and restores them on destruction, so the changes don't
// leak into later tests even when an assertion leaves the test early. An empty optional records
// that a variable was unset, which differs from set but empty.
class EnvGuard {
 public:
  EnvGuard() {
    save("USER", user_);
    save("USERNAME", username_);
  }
  ~EnvGuard() {
    restore("USER", user_);
    restore("USERNAME", username_);
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      setenv(name, slot->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> user_, username_;
};

TEST(HostConfigTest, DefaultLabelFromEnvironment) {
  EnvGuard guard;
  // A null pointer means the variable is unset. The first row shows that an empty USER still
  // counts as a name, giving a label with nothing before the apostrophe.
  struct Case {
    const char* user;
    const char* username;
    const char* label;
  } cases[] = {
      {"", nullptr, "'s computer"},
      {nullptr, "ana", "ana's computer"},
      {nullptr, nullptr, "My computer"},
      {"\xff\xfe", "ana", "ana's computer"},  // not valid Unicode: skipped
      {" bo", "ana", " bo's computer"},        // kept as stored
  };
  for (const Case& c : cases) {
    // Both variables are set or unset for each row, so nothing carries over from the row before.
    if (c.user) setenv("USER", c.user, 1); else unsetenv("USER");
    if (c.username) setenv("USERNAME", c.username, 1); else unsetenv("USERNAME");
    EXPECT_EQ(default_host_label(), c.label);
  }
  const HostConfig config = default_stream_settings();
  EXPECT_EQ(config.max_width, 1920u);
  EXPECT_EQ(config.fps, 24u);
  EXPECT_EQ(config.bitrate, 3'500'000u);
  EXPECT_FALSE(config.auto_accept);
  EXPECT_EQ(config.codec, VideoCodecKind::kH264);
  EXPECT_EQ(config.auto_accept_permission, PermissionLevel::kViewOnly);
}

}  // namespace
}  // namespace brv
