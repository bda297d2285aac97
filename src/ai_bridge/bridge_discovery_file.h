// The discovery file on disk: written by the viewer's bridge, read by the bridge client. It carries a
// secret (the token), so it is written owner-only and atomically, and read only when it looks like one
// of ours: a small regular file of this user that nobody else can write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brv {

inline constexpr size_t kMaxBridgeDiscoveryBytes = 64 * 1024;

// The file's whole text. Refuses anything but a regular file (a FIFO or a device named by the
// environment must neither hang nor fill memory), a file of another user, a file that group or others
// may write, one larger than kMaxBridgeDiscoveryBytes and text that is not UTF-8. Errors carry the
// operating system's message or the refusal, without context.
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

// Whether the viewer process a discovery file names (its pid) still runs under this user, read from
// /proc/<pid>/status. A viewer that was killed leaves its file behind, and whoever binds the freed port
// must not be sent the token and the request. Errors name the reason, without context: "viewer
// process 1234 no longer runs" (gone, or a zombie), "viewer process 1234 belongs to another user", or,
// when the process cannot be looked at, the operating system's message or a status text that does not
// read.
Status check_bridge_viewer_process(uint32_t pid);

// Deletes the file only while it still holds `token`: a later viewer that replaced it keeps its file.
// Every failure is ignored (a file already gone is no failure).
void remove_bridge_discovery_if_ours(const std::filesystem::path& path, std::string_view token);

}  // namespace brv
