// The brivantale-relay executable: its help text, and a run on loopback that a relay client uses
// and SIGTERM ends cleanly.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "p2p/relay/relay_test_support.h"

extern char** environ;

namespace brv {
namespace {

// Starts the executable with `args`; its standard output comes back through `out`.
pid_t spawn_relay(std::vector<std::string> args, FILE** out) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  args.insert(args.begin(), BRV_RELAY_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, BRV_RELAY_EXE, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  *out = ::fdopen(fds[0], "r");
  return pid;
}

TEST(RelayMain, HelpSaysHowToRunIt) {
  FILE* out = nullptr;
  pid_t pid = spawn_relay({"--help"}, &out);
  ASSERT_GT(pid, 0);
  std::string text;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  std::fclose(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(text.find("brivantale-relay --cert FILE --key FILE"), std::string::npos) << text;
  EXPECT_NE(text.find("--relay https://HOST"), std::string::npos);
}

TEST(RelayMain, ServesOnLoopbackUntilTerminated) {
  FILE* out = nullptr;
  pid_t pid = spawn_relay({"--listen", "127.0.0.1", "--port", "0"}, &out);
  ASSERT_GT(pid, 0);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line, "listening on 127.0.0.1 port %u (http)", &port), 1) << line;
  {
    Runtime rt({.workers = 2, .blocking_threads = 1});
    ManualClock clock;
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    relay::testing::RecordingClient a(rt, url, clock), b(rt, url, clock);
    ASSERT_TRUE(a.wait_online()) << a.last_error();
    ASSERT_TRUE(b.wait_online()) << b.last_error();
    ASSERT_TRUE(a.send(b.id(), "via the executable"));
    EXPECT_EQ(b.next_packet().second, "via the executable");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace brv
