// connection_path_info over a live connection.
#pragma once

#include "p2p/connection.h"
#include "transport/connection_path.h"

namespace brv {

// Reads the connection's current paths; never waits.
ConnectionPathInfo connection_path_info(const p2p::Connection& connection);

}  // namespace brv
