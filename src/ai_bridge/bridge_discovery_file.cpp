#include "ai_bridge/bridge_discovery_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ai_bridge/ai_tool_response.h"
#include "base/random.h"
#include "base/utf8.h"

namespace brv {
namespace {

Error os_error(int err) { return Error(std::strerror(err), ErrorKind::kIo); }

// Closes the descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own failure (a write may only fail there).
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Reads at most `limit` + 1 bytes, so that a larger file shows itself.
Result<std::string> read_up_to(int fd, size_t limit) {
  std::string out;
  char buf[8192];
  while (out.size() <= limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  }
  return {};
}

Status check_shared_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return os_error(errno);
  std::string_view why;
  if (S_ISLNK(st.st_mode)) {
    why = "it is a symbolic link";
  } else if (!S_ISDIR(st.st_mode)) {
    why = "it is not a folder";
  } else if (st.st_uid != ::geteuid()) {
    why = "it belongs to another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "others may write to it";
  }
  if (why.empty()) return {};
  return Error(fmt::format("refusing bridge folder {}: {}", folder.string(), why), ErrorKind::kRefused);
}

// The blank-separated words of the "Name:\t..." line of a /proc status text; empty when it has none.
std::vector<std::string_view> status_words(std::string_view status, std::string_view name) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < status.size()) {
    size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ':') continue;
    line.remove_prefix(name.size() + 1);
    while (!line.empty()) {
      const size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos) break;
      line.remove_prefix(first);
      const size_t last = std::min(line.find_first_of(" \t"), line.size());
      words.push_back(line.substr(0, last));
      line.remove_prefix(last);
    }
    break;
  }
  return words;
}

std::chrono::nanoseconds timespec_ns(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The wall-clock time of the boot as the kernel keeps it: the wall clock less the time since boot
// (suspended time included, as in a process's start). /proc/stat's btime is this value truncated to
// whole seconds, which would let the start of a process move by up to a second.
std::chrono::nanoseconds boot_time() {
  timespec real{}, since_boot{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_BOOTTIME, &since_boot);
  return timespec_ns(real) - timespec_ns(since_boot);
}

// Field 22 of /proc/<pid>/stat, the start in clock ticks since boot. The command name (field 2) may
// hold blanks and parentheses, so the fields are counted from its last ')'.
std::optional<uint64_t> start_ticks_of(std::string_view stat) {
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  constexpr int kStartField = 22;
  for (int field = 3;; ++field) {
    const size_t first = rest.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(first);
    const size_t end = std::min(rest.find(' '), rest.size());
    if (field == kStartField) {
      uint64_t ticks = 0;
      const std::string_view word = rest.substr(0, end);
      auto [at, ec] = std::from_chars(word.data(), word.data() + word.size(), ticks);
      if (ec != std::errc() || at != word.data() + word.size()) return std::nullopt;
      return ticks;
    }
    rest.remove_prefix(end);
  }
}

}  // namespace

bool process_start_after(uint64_t start_ticks, long ticks_per_second, std::chrono::nanoseconds boot,
                         std::chrono::nanoseconds written) {
  using std::chrono::nanoseconds;
  const uint64_t hz = static_cast<uint64_t>(std::max(ticks_per_second, 1L));
  // Whole seconds first, so that years of uptime do not overflow.
  const nanoseconds since_boot = std::chrono::seconds(start_ticks / hz) +
                                 nanoseconds((start_ticks % hz) * 1'000'000'000ULL / hz);
  return boot + since_boot > written;
}

Status check_bridge_viewer_process(uint32_t pid, std::chrono::nanoseconds written) {
  const Error gone(fmt::format("viewer process {} no longer runs", pid), ErrorKind::kNotFound);
  // Pid 0 names no process of its own.
  if (pid == 0) return gone;
  // Both files are read through one handle on the process's folder: should the process end and its
  // pid be taken again meanwhile, the reads fail instead of describing the newcomer.
  Fd dir(::open(fmt::format("/proc/{}", pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT || errno == ESRCH) return gone;
    return os_error(errno);
  }
  auto read_proc = [&dir](const char* name) -> Result<std::string> {
    Fd fd(::openat(dir.get(), name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return os_error(errno);
    return read_up_to(fd.get(), kMaxBridgeDiscoveryBytes);
  };
  // Reading the files of a process that was reaped meanwhile fails (ENOENT, ESRCH).
  Result<std::string> status = read_proc("status");
  Result<std::string> stat = read_proc("stat");
  if (!status.ok() || !stat.ok()) return gone;
  // "Z (zombie)" and "X (dead)": the process ended and its sockets are closed, only not yet reaped.
  const std::vector<std::string_view> state = status_words(*status, "State");
  // "Uid: real effective saved filesystem": the effective one owns the files the process writes.
  const std::vector<std::string_view> uids = status_words(*status, "Uid");
  uint32_t uid = 0;
  if (state.empty() || uids.size() < 2 ||
      std::from_chars(uids[1].data(), uids[1].data() + uids[1].size(), uid).ec != std::errc()) {
    return Error(fmt::format("cannot read the state of viewer process {}", pid), ErrorKind::kInvalidInput);
  }
  if (state[0] == "Z" || state[0] == "X") return gone;
  if (uid != ::geteuid()) {
    return Error(fmt::format("viewer process {} belongs to another user", pid), ErrorKind::kRefused);
  }
  const std::optional<uint64_t> start = start_ticks_of(*stat);
  if (!start) {
    return Error(fmt::format("cannot read the start of viewer process {}", pid), ErrorKind::kInvalidInput);
  }
  if (process_start_after(*start, ::sysconf(_SC_CLK_TCK), boot_time(), written)) {
    return Error(
        fmt::format("process {} started after the file was written, so it is not the viewer that wrote it", pid),
        ErrorKind::kRefused);
  }
  return ok_status();
}

Result<BridgeDiscoveryText> read_bridge_discovery(const std::filesystem::path& path) {
  // Non-blocking open: a FIFO without a writer must not hang the client.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file", ErrorKind::kRefused);
  if (st.st_uid != ::geteuid()) return Error("owned by another user", ErrorKind::kRefused);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error("writable by group or others", ErrorKind::kRefused);
  }
  BRV_TRY(std::string text, read_up_to(fd.get(), kMaxBridgeDiscoveryBytes));
  if (text.size() > kMaxBridgeDiscoveryBytes) {
    return Error(fmt::format("larger than {} bytes", kMaxBridgeDiscoveryBytes), ErrorKind::kTooLarge);
  }
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::kInvalidInput);
  return BridgeDiscoveryText{std::move(text), timespec_ns(st.st_mtim)};
}

Result<std::string> read_bridge_discovery_text(const std::filesystem::path& path) {
  BRV_TRY(BridgeDiscoveryText read, read_bridge_discovery(path));
  return std::move(read.text);
}

Status write_bridge_discovery(const std::filesystem::path& path, std::string_view bytes,
                              DiscoveryWriteOptions options) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) BRV_CHECK(make_private_folders(folder));
  if (options.shared_folder) BRV_CHECK(check_shared_folder(folder.empty() ? "." : folder));

  // A fresh name per write: O_EXCL then refuses anything planted under it.
  uint8_t nonce[8];
  secure_random_fill(nonce);
  std::string suffix = fmt::format(".{}.", ::getpid());
  for (uint8_t b : nonce) suffix += fmt::format("{:02x}", b);
  std::filesystem::path temp = path;
  temp += suffix + ".tmp";
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return os_error(errno);
  Status written = write_all(fd.get(), bytes);
  // The umask may only take bits away; set the mode outright all the same.
  if (written.ok() && ::fchmod(fd.get(), 0600) != 0) written = os_error(errno);
  if (fd.close_now() != 0 && written.ok()) written = os_error(errno);
  if (written.ok() && ::rename(temp.c_str(), path.c_str()) != 0) written = os_error(errno);
  if (!written.ok()) ::unlink(temp.c_str());
  return written;
}

void remove_bridge_discovery_if_ours(const std::filesystem::path& path, std::string_view token) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  Result<std::string> text = read_up_to(fd.get(), kMaxBridgeDiscoveryBytes);
  if (!text.ok()) return;
  Result<BridgeDiscovery> discovery = bridge_discovery_from_json(*text);
  if (!discovery.ok()) return;
  if (discovery->token != token) return;
  ::unlink(path.c_str());
}

}  // namespace brv
