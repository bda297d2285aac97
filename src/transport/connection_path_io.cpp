/*
 * Takes the connection's current paths and leaves the choice and the wording to the snapshot
 * overload.
 */
#include "transport/connection_path_io.h"

namespace brv {

ConnectionPathInfo connection_path_info(const p2p::Connection& connection) {
  return connection_path_info(connection.paths());
}

}  // namespace brv
