// Network namespaces made and removed by a test: two hosts behind two NATs around a public middle,
// and runtimes whose threads live inside one namespace so every socket they open is there too.
// Needs root and `ip`/`iptables`; netns_unavailable_reason() says why not, for a test skip message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace brv::testing {

// Empty when namespaces can be made here; otherwise a sentence for GTEST_SKIP.
std::string netns_unavailable_reason();

// Runs `cmd` through /bin/sh; true when it exits with 0. Output goes to the test log on failure.
bool run_command(const std::string& cmd);

enum class NatKind {
  kPortPreserving,  // keeps the source port when it is free, drops unsolicited inbound packets
  kRandomPorts,     // a fresh random port per destination: cannot be punched through
};

// hz-a -- nat-a ==(public bridge 198.51.100.0/24 in pub)== nat-b -- hz-b.
// Public addresses: pub 198.51.100.1, nat-a 198.51.100.2, nat-b 198.51.100.3.
// Private: host a 10.77.1.2 (gateway 10.77.1.1), host b 10.77.2.2 (gateway 10.77.2.1).
class NatTopology {
 public:
  // Builds everything; on failure `error()` says what failed and the destructor cleans up.
  explicit NatTopology(NatKind a_kind, NatKind b_kind);
  ~NatTopology();
  NatTopology(const NatTopology&) = delete;
  NatTopology& operator=(const NatTopology&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  std::string a() const { return prefix_ + "a"; }
  std::string b() const { return prefix_ + "b"; }
  std::string nat_a() const { return prefix_ + "na"; }
  std::string nat_b() const { return prefix_ + "nb"; }
  std::string pub() const { return prefix_ + "p"; }

  // Runs `cmd` inside namespace `ns`.
  bool exec(const std::string& ns, const std::string& cmd) const;
  // Drops every forwarded packet between the two NAT boxes' public addresses (the direct path),
  // or lets them through again.
  bool cut_direct(bool cut) const;
  // Drops `percent` of the packets each NAT forwards from its host.
  bool add_loss(int percent) const;

 private:
  std::string prefix_;
  std::vector<std::string> made_;
  std::string error_;
};

// A runtime whose worker threads are inside namespace `ns` (made by `ip netns add`).
std::unique_ptr<Runtime> runtime_in_netns(const std::string& ns, unsigned workers = 2);

}  // namespace brv::testing
