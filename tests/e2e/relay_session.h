// Helpers of the relay end-to-end tests and the relay benchmark: a host and a viewer endpoint, each
// on its own runtime, connected through the ticket path the program uses, plus data transfers
// over their connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "p2p/connection.h"
#include "p2p/endpoint.h"
#include "runtime/runtime.h"
#include "transport/connection_path_io.h"
#include "transport/peer_endpoint.h"
#include "transport/relay_choice.h"

namespace brv::testing {

struct ConnectedPair {
  std::optional<p2p::Endpoint> host, viewer;
  std::optional<p2p::Connection> host_conn, viewer_conn;
  std::string ticket;
  std::chrono::steady_clock::duration connect_time{};
};

struct PairOptions {
  RelayChoice host_relay = RelayChoice::Disabled();
  RelayChoice viewer_relay = RelayChoice::Disabled();
  std::optional<std::string> bind_address;  // both sides
  const Clock* clock = &SteadyClock::instance();  // the host's online wait
  // Edits the address parsed from the host's ticket before the viewer dials it.
  std::function<void(p2p::EndpointAddr&)> edit_ticket;
};

// Binds the host on `host_rt` and the viewer on `viewer_rt`, then dials. Error text on failure.
Result<ConnectedPair> connect_pair(Runtime& host_rt, Runtime& viewer_rt, const PairOptions& options);

// Polls connection_path_info until its label starts with `prefix` (true) or `limit` passes (false).
bool wait_label(const p2p::Connection& c, std::string_view prefix, std::chrono::milliseconds limit);

// Sends `size` pseudo-random bytes on a new unidirectional stream from `from` (on `from_rt`), reads
// them on `to` (on `to_rt`) and compares. `midway` runs once, after half the data is written.
Status transfer(Runtime& from_rt, const p2p::Connection& from, Runtime& to_rt, const p2p::Connection& to, size_t size,
                const std::function<void()>& midway = {});

}  // namespace brv::testing
