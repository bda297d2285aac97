// brivantale-relay: runs the relay server until Ctrl+C or SIGTERM.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/signal_set.hpp>
#include <fmt/format.h>

#include "base/log.h"
#include "p2p/relay/relay_server.h"
#include "relay_main/relay_options.h"
#include "runtime/runtime.h"
#include "runtime/signals.h"

namespace {

// The usual soft limit of 1,024 descriptors is far below the number of clients a relay serves; take
// what the hard limit allows.
void raise_descriptor_limit() {
  rlimit lim{};
  // Nothing to do when the soft limit already equals the hard one. Failure here or in setrlimit is
  // not fatal: the relay runs with the limit it inherited.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

int main(int argc, char** argv) {
  brv::init_logging();
  brv::ignore_sigpipe();
  raise_descriptor_limit();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto opts = brv::parse_relay_options(args);
  // Exit status 2 marks a bad command line, 1 a failure to start. Parsing comes before the help
  // check, so --help next to an unknown option still ends in the error.
  if (!opts.ok()) {
    fmt::print(stderr, "Error: {}\n", opts.error().joined());
    return 2;
  }
  if (opts.value().help) {
    fmt::print("{}", brv::relay_usage());
    return 0;
  }
  const brv::RelayOptions& o = opts.value();
  brv::relay::RelayServerConfig cfg;
  cfg.listen_address = o.listen;
  cfg.max_clients_per_address = o.max_per_address;
  // Testing cert_file alone is enough to dereference key_file too, because parse_relay_options
  // refuses one without the other.
  if (o.cert_file) {
    auto cred = brv::relay::TlsCredentials::load(*o.cert_file, *o.key_file);
    if (!cred.ok()) {
      fmt::print(stderr, "Error: {}\n", cred.error().context("failed to load the TLS certificate").joined());
      return 1;
    }
    cfg.tls = std::move(cred).value();
  }
  // An explicit --port 0 stays 0 and lets the system choose, which is why the line printed below
  // asks the server for its port.
  cfg.port = o.port.value_or(cfg.tls ? 443 : 80);

  // Declared before the server, so it is destroyed after it and the executor outlives its user.
  brv::Runtime runtime({.workers = 2, .blocking_threads = 1});
  auto server = brv::relay::RelayServer::start(runtime.executor(), cfg);
  if (!server.ok()) {
    fmt::print(stderr, "Error: {}\n", server.error().context("failed to start the relay").joined());
    return 1;
  }
  std::error_code ec;
  if (!cfg.tls && !asio::ip::make_address(cfg.listen_address, ec).is_loopback()) {
    brv::log_warn("brivantale::relay", "serving plain http without TLS on a non-loopback address");
  }
  // The line a supervisor (or a test) reads to learn the port.
  fmt::print("listening on {} port {} ({})\n", cfg.listen_address, server.value()->port(), cfg.tls ? "https" : "http");
  // Standard output to a pipe is fully buffered; without the flush the reader would wait for a
  // line still held in this process.
  std::fflush(stdout);

  asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
  std::promise<void> done;
  // A single wait is armed, so set_value runs at most once; a second call would throw. The handler
  // runs on the runtime while main blocks on the future.
  signals.async_wait([&](const std::error_code&, int) { done.set_value(); });
  done.get_future().wait();
  server.value()->stop();
  return 0;
}
