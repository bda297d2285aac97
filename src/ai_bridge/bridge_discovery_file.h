// The discovery file on disk: written by the viewer's bridge, read by the bridge client. It carries a
// secret (the token), so it is written owner-only and atomically, and read only when it looks like one
// of ours: a small regular file of this user that nobody else can write.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brv {

inline constexpr size_t kMaxBridgeDiscoveryBytes = 64 * 1024;

// The file's whole text and when it was last written (its modification time, wall clock since the
// Unix epoch). Refuses anything but a regular file (a FIFO or a device named by the environment must
// neither hang nor fill memory), a file of another user, a file that group or others may write, one
// larger than kMaxBridgeDiscoveryBytes and text that is not UTF-8. Errors carry the operating
// system's message or the refusal, without context.
struct BridgeDiscoveryText {
  std::string text;
  std::chrono::nanoseconds written{0};
};
Result<BridgeDiscoveryText> read_bridge_discovery(const std::filesystem::path& path);
// The same, the text alone.
Result<std::string> read_bridge_discovery_text(const std::filesystem::path& path);

struct DiscoveryWriteOptions {
  // The file's folder is the shared temp-folder fallback: refuse it when it is a symbolic link, is
  // not ours or is writable by group or others, so no other user can plant or swap the file.
  bool shared_folder = false;
};

// Creates missing folders (mode 0700), writes `bytes` to a new 0600 file beside the target (never
// following a link, never reusing a file) and renames it over the target, so readers see the old file
// or the whole new one. Errors carry the operating system's message without context.
Status write_bridge_discovery(const std::filesystem::path& path, std::string_view bytes,
                              DiscoveryWriteOptions options = {});

// Whether the process a discovery file names (its pid) is the viewer that wrote the file: it still
// runs, under this user, and it started no later than the file was `written`. A viewer that was killed
// leaves its file behind; its pid may be reused by any process, of this program or another, and
// whoever binds the freed port must not be sent the token and the request. A reused pid belongs to a
// process that started after that viewer died, so after the file was written: the process is told by
// its start, not by its program, and any copy or build of the program finds a live viewer.
//
// The start comes from /proc/<pid>/stat in clock ticks since boot (10 ms), truncated by the kernel,
// and is placed on the wall clock by the boot time (see process_start_after). Errors name the reason,
// without context: "viewer process 1234 no longer runs" (gone, or a zombie), "viewer process 1234
// belongs to another user", "process 1234 started after the file was written, so it is not the
// viewer that wrote it", or, when the process cannot be looked at, the operating system's message or
// a text of /proc that does not read.
Status check_bridge_viewer_process(uint32_t pid, std::chrono::nanoseconds written);

// Whether a process that the kernel says started `start_ticks` clock ticks (of `ticks_per_second`)
// after a boot at `boot` (wall clock) started after `written`. The kernel truncates the start to its
// tick, so the true start lies up to one tick after the one computed; the comparison is made with the
// computed start, which leans toward the viewer by at most that tick. That lean cannot let a reused
// pid through: reuse needs the viewer to die after writing its file and the kernel to hand out every
// other pid before this one again, which takes far longer than a tick. No slack goes the other way:
// the file's time is stamped from the kernel's coarse clock, a little before the write, so a viewer
// would be refused only if it wrote its file within a tick of its own start, which no viewer does (it
// starts its runtime, its endpoint and its listener first).
bool process_start_after(uint64_t start_ticks, long ticks_per_second, std::chrono::nanoseconds boot,
                         std::chrono::nanoseconds written);

// Deletes the file only while it still holds `token`: a later viewer that replaced it keeps its file.
// Every failure is ignored (a file already gone is no failure).
void remove_bridge_discovery_if_ours(const std::filesystem::path& path, std::string_view token);

}  // namespace brv
