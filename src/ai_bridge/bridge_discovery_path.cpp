/*
 * Picks the discovery file's path in two steps: one gathers inputs from the environment, the
 * password database and the file system, the other chooses from those inputs alone. The choice
 * tries an explicit file, then a per-user folder, then the temp folder. The fallback test repeats
 * the first two tries, so it matches the chosen path only when given the same inputs.
 */
#include "ai_bridge/bridge_discovery_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"

namespace brv {
namespace {

constexpr const char* kAppFolder = "brivantale";
constexpr const char* kFileName = "bridge.json";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool is_absolute(const std::optional<std::string>& p) { return p && !p->empty() && (*p)[0] == '/'; }

std::optional<std::string> passwd_home() {
  // sysconf gives -1 when the system states no size; the buffer is then 16384 bytes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // An unknown uid is not an error code: the call returns 0 and leaves `found` null.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (pw.pw_dir == nullptr || pw.pw_dir[0] == '\0') return std::nullopt;
  return std::string(pw.pw_dir);
}

std::optional<std::string> private_run_user_dir() {
  std::string dir = fmt::format("/run/user/{}", getuid());
  struct stat st {};
  // lstat does not follow a link, so a symbolic link fails the folder test below. The mask 07777
  // also covers the special bits: mode 01700 is turned down like 0755.
  if (lstat(dir.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 07777) != 0700) return std::nullopt;
  return dir;
}

std::optional<std::filesystem::path> per_user_folder(const BridgePathInputs& in) {
  // Without a home even an absolute XDG_RUNTIME_DIR is passed over, and the caller falls back to
  // the temp folder.
  if (!in.home || in.home->empty()) return std::nullopt;
  if (is_absolute(in.xdg_runtime_dir)) return std::filesystem::path(*in.xdg_runtime_dir) / kAppFolder;
  // Only an unset variable lets run_user_dir in; one set to an empty or relative value goes on to
  // the data folder.
  if (!in.xdg_runtime_dir && in.run_user_dir) return std::filesystem::path(*in.run_user_dir) / kAppFolder;
#if defined(__APPLE__)
  return std::filesystem::path(*in.home) / "Library" / "Application Support" / "com.Corvinthe.Brivantale";
#else
  std::filesystem::path data =
      is_absolute(in.xdg_data_home) ? std::filesystem::path(*in.xdg_data_home)
                                    : std::filesystem::path(*in.home) / ".local" / "share";
  return data / kAppFolder;
#endif
}

std::optional<std::string> explicit_file(const BridgePathInputs& in) {
  // An unusable value counts as unset, so the later rules apply instead of an error.
  if (!in.bridge_file || !is_valid_utf8(*in.bridge_file) || is_blank(*in.bridge_file)) return std::nullopt;
  return in.bridge_file;
}

}  // namespace

BridgePathInputs bridge_path_inputs_from_environment() {
  BridgePathInputs in;
  in.bridge_file = env(kBridgeFileEnvVar);
  in.xdg_runtime_dir = env("XDG_RUNTIME_DIR");
  in.xdg_data_home = env("XDG_DATA_HOME");
  in.home = env("HOME");
  if (!in.home || in.home->empty()) in.home = passwd_home();
  in.tmpdir = env("TMPDIR");
  // Looked up only when the variable is unset, matching the test in per_user_folder.
  if (!in.xdg_runtime_dir) in.run_user_dir = private_run_user_dir();
  return in;
}

std::filesystem::path bridge_discovery_path_for(const BridgePathInputs& inputs) {
  if (auto file = explicit_file(inputs)) return std::filesystem::path(*file);
  if (auto folder = per_user_folder(inputs)) return *folder / kFileName;
  std::filesystem::path tmp = (inputs.tmpdir && !inputs.tmpdir->empty()) ? *inputs.tmpdir : "/tmp";
  return tmp / kAppFolder / kFileName;
}

std::filesystem::path bridge_discovery_path() {
  return bridge_discovery_path_for(bridge_path_inputs_from_environment());
}

bool bridge_path_is_temp_fallback(const BridgePathInputs& inputs) {
  return !explicit_file(inputs) && !per_user_folder(inputs);
}

}  // namespace brv
