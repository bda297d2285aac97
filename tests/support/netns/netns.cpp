/*
 * Builds a small routed network from kernel namespaces by running ip and iptables through a shell,
 * and starts runtimes inside a chosen namespace. The probe, the topology's construction and
 * teardown, and the later cut and loss rules all go through run_command, which reports plain
 * success or failure. The topology's constructor runs its steps in order, stops at the first
 * failure and records which namespaces it made, so the destructor removes just those.
 */
#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

namespace brv::testing {

bool run_command(const std::string& cmd) {
  std::string full = cmd + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return false;
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose gives a wait status, not the bare exit code: a command that exits with 1 is logged as
  // 256.
  int rc = ::pclose(p);
  if (rc != 0) std::fprintf(stderr, "command failed (%d): %s\n%s", rc, cmd.c_str(), out.c_str());
  return rc == 0;
}

std::string netns_unavailable_reason() {
  if (::geteuid() != 0) return "network namespace tests need root (ip netns add)";
  if (!run_command("command -v ip >/dev/null && command -v iptables >/dev/null")) {
    return "network namespace tests need the ip and iptables commands";
  }
  std::string probe = fmt::format("brvprobe{}", ::getpid());
  if (!run_command(fmt::format("ip netns add {}", probe))) {
    return "this kernel or sandbox does not allow `ip netns add`";
  }
  // The result is kept until the probe namespace is deleted, so a failed NAT check leaves nothing
  // behind.
  bool nat = run_command(fmt::format("ip netns exec {} iptables -t nat -L -n >/dev/null", probe));
  run_command(fmt::format("ip netns del {}", probe));
  if (!nat) return "iptables NAT does not work inside a network namespace here";
  return {};
}

NatTopology::NatTopology(NatKind a_kind, NatKind b_kind) {
  static int counter = 0;
  // The process id keeps concurrent test processes apart and the counter keeps topologies within
  // one process apart, as in brv1234x0na and brv1234x1na.
  prefix_ = fmt::format("brv{}x{}", ::getpid(), counter++);
  // After the first failure every later step does nothing, so error_ keeps the command that failed
  // first and the code below needs no checks.
  auto step = [&](const std::string& cmd) {
    if (!error_.empty()) return;
    if (!run_command(cmd)) error_ = "failed: " + cmd;
  };
  for (const std::string& n : {a(), nat_a(), pub(), nat_b(), b()}) {
    step("ip netns add " + n);
    // Recorded only if the add succeeded; a namespace that already existed under this name is not
    // deleted by the destructor.
    if (error_.empty()) made_.push_back(n);
    step(fmt::format("ip -n {} link set lo up", n));
  }
  step(fmt::format("ip -n {0} link add br0 type bridge && ip -n {0} link set br0 up && ip -n {0} addr add 198.51.100.1/24 dev br0",
                   pub()));
  struct Side {
    std::string host, nat, letter, pub_ip, lan;
    NatKind kind;
  };
  const Side sides[] = {{a(), nat_a(), "a", "198.51.100.2", "10.77.1", a_kind},
                        {b(), nat_b(), "b", "198.51.100.3", "10.77.2", b_kind}};
  for (const Side& s : sides) {
    // The bridge end is named by side because both such ends share the pub namespace, whereas each
    // host can call its own end eth0.
    step(fmt::format("ip link add wan-{} netns {} type veth peer name p-{} netns {}", s.letter, s.nat, s.letter, pub()));
    step(fmt::format("ip -n {} link set p-{} master br0 up", pub(), s.letter));
    step(fmt::format("ip -n {0} addr add {1}/24 dev wan-{2} && ip -n {0} link set wan-{2} up", s.nat, s.pub_ip, s.letter));
    step(fmt::format("ip link add lan-{} netns {} type veth peer name eth0 netns {}", s.letter, s.nat, s.host));
    step(fmt::format("ip -n {0} addr add {1}.1/24 dev lan-{2} && ip -n {0} link set lan-{2} up", s.nat, s.lan, s.letter));
    step(fmt::format("ip -n {0} addr add {1}.2/24 dev eth0 && ip -n {0} link set eth0 up && ip -n {0} route add default via {1}.1",
                     s.host, s.lan));
    step(fmt::format("ip netns exec {} sysctl -qw net.ipv4.ip_forward=1", s.nat));
    std::string masq = s.kind == NatKind::kRandomPorts ? "MASQUERADE --random-fully" : "MASQUERADE";
    step(fmt::format("ip netns exec {} iptables -t nat -A POSTROUTING -o wan-{} -j {}", s.nat, s.letter, masq));
    // A home router's firewall: unsolicited packets to the NAT box itself are dropped. Without it
    // the peer's first packet makes a conntrack entry that later moves the host's own mapping.
    step(fmt::format("ip netns exec {} iptables -A INPUT -i wan-{} -m conntrack --ctstate NEW -j DROP", s.nat, s.letter));
  }
}

NatTopology::~NatTopology() {
  // Deleting a namespace takes its veth links and iptables rules with it, so nothing else needs
  // undoing.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) run_command("ip netns del " + *it);
}

bool NatTopology::exec(const std::string& ns, const std::string& cmd) const {
  // The quotes make && and redirections in cmd run inside the namespace, so cmd itself must not
  // contain a single quote.
  return run_command(fmt::format("ip netns exec {} sh -c '{}'", ns, cmd));
}

// Each -D removes one matching rule, so calls must pair up: two cuts need two restores, and a
// restore without a cut returns false.
bool NatTopology::cut_direct(bool cut) const {
  // The relay is 198.51.100.1; direct traffic goes between the NATs' public addresses, so each NAT
  // box drops what it would forward to or from the other one.
  std::string op = cut ? "-I" : "-D";
  return exec(nat_a(), fmt::format("iptables {0} FORWARD -d 198.51.100.3 -j DROP && iptables {0} FORWARD -s 198.51.100.3 -j DROP", op)) &&
         exec(nat_b(), fmt::format("iptables {0} FORWARD -d 198.51.100.2 -j DROP && iptables {0} FORWARD -s 198.51.100.2 -j DROP", op));
}

bool NatTopology::add_loss(int percent) const {
  // Two digits turn 5 into 0.05 and 30 into 0.30, so percent must be within 0 to 99. Rules
  // accumulate over calls: adding 10 twice lets about 81 percent through.
  std::string p = fmt::format("0.{:02d}", percent);
  return exec(nat_a(), fmt::format("iptables -A FORWARD -i lan-a -m statistic --mode random --probability {} -j DROP", p)) &&
         exec(nat_b(), fmt::format("iptables -A FORWARD -i lan-b -m statistic --mode random --probability {} -j DROP", p));
}

std::unique_ptr<Runtime> runtime_in_netns(const std::string& ns, unsigned workers) {
  std::unique_ptr<Runtime> rt;
  // Threads inherit the namespace of the thread that creates them, so the runtime is built on a
  // helper thread that has entered the namespace first.
  std::thread t([&] {
    int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Moves only the calling thread, so the caller of this function stays in its own namespace. If
    // the open or this call fails, the result is a null pointer.
    int rc = ::setns(fd, CLONE_NEWNET);
    ::close(fd);
    if (rc != 0) return;
    rt = std::make_unique<Runtime>(RuntimeOptions{.workers = workers, .blocking_threads = 1});
  });
  t.join();
  return rt;
}

}  // namespace brv::testing
