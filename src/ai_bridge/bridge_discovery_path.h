// Where the local bridge's discovery file lives. The viewer process that opens a bridge writes it and
// the client processes (`ai`, `mcp`) read it, so both sides must derive the same path from the same
// environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brv {

// The environment variable that names the discovery file outright.
inline constexpr const char* kBridgeFileEnvVar = "BRIVANTALE_BRIDGE_FILE";

// What the path depends on, gathered from the process environment (or made up by tests).
struct BridgePathInputs {
  std::optional<std::string> bridge_file;      // BRIVANTALE_BRIDGE_FILE
  std::optional<std::string> xdg_runtime_dir;  // XDG_RUNTIME_DIR
  std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
  std::optional<std::string> home;             // HOME, else the password database's home folder
  std::optional<std::string> tmpdir;           // TMPDIR
  // "/run/user/<uid>" when it is a folder owned by this user with mode 0700. Clients started by an
  // agent often get a stripped environment without XDG_RUNTIME_DIR; this keeps them finding the
  // viewer that wrote under the runtime folder.
  std::optional<std::string> run_user_dir;
};

BridgePathInputs bridge_path_inputs_from_environment();

// The path for the given inputs; cannot fail:
//   1. BRIVANTALE_BRIDGE_FILE verbatim when it is valid UTF-8 and not blank;
//   2. <runtime folder>/brivantale/bridge.json (XDG_RUNTIME_DIR when absolute, else run_user_dir);
//   3. <data folder>/brivantale/bridge.json (XDG_DATA_HOME when absolute, else ~/.local/share);
//   4. <temp folder>/brivantale/bridge.json when there is no home folder at all.
std::filesystem::path bridge_discovery_path_for(const BridgePathInputs& inputs);

// The path for this process's environment.
std::filesystem::path bridge_discovery_path();

// True when the path is the shared temp-folder fallback of rule 4, whose folder other users can
// reach and which must therefore be checked before a token is written into it.
bool bridge_path_is_temp_fallback(const BridgePathInputs& inputs);

}  // namespace brv
