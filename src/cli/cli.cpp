/*
 * Turns parsed command-line values into the permission level and relay mode used elsewhere; a
 * permission other than guide or control yields view-only, the least access.
 */
#include "cli/cli.h"

namespace brv {

PermissionLevel to_permission_level(PermissionArg arg) {
  switch (arg) {
    case PermissionArg::kGuide: return PermissionLevel::kGuide;
    case PermissionArg::kControl: return PermissionLevel::kControl;
    case PermissionArg::kView: break;
  }
  return PermissionLevel::kViewOnly;
}

RelayChoice relay_choice_of(const Cli& cli) {
  if (cli.lan_only) return RelayChoice::Disabled();
  if (cli.relay) return RelayChoice::Custom(*cli.relay);
  return RelayChoice::Default();
}

}  // namespace brv
