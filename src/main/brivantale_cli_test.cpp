// The brivantale executable as a user meets it: command lines, exit statuses and what lands on which
// stream.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_process.h"

namespace brv {
namespace {

using testing::TestProcess;
using namespace std::chrono_literals;

std::unique_ptr<TestProcess> start(std::vector<std::string> args) {
  args.insert(args.begin(), BRV_BRIVANTALE_EXE);
  testing::SpawnOptions options;
  options.argv = std::move(args);
  auto child = TestProcess::Spawn(std::move(options));
  if (!child.ok()) {
    ADD_FAILURE() << child.error().joined();
    return nullptr;
  }
  return std::move(child).value();
}

// The exit code, or -1 for a child that did not exit normally in time. The deadlines only guard
// against a hang: two dozen sanitizer builds starting at once on a busy machine can take a while.
int finish(TestProcess& child) {
  child.close_stdin();
  child.read_to_end(60s);
  const auto status = child.wait(60s);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

struct Expect {
  std::vector<std::string> args;
  int status;
  bool stdout_empty;
  std::string stdout_text;  // must appear on stdout (when not empty)
  std::string stderr_text;  // must appear on stderr (when not empty)
};

TEST(BrivantaleCli, CommandLinesGiveStatusAndStreams) {
  const Expect cases[] = {
      {{"--version"}, 0, false, "Brivantale 6\n", ""},
      {{"--version", "mcp"}, 0, false, "Brivantale 6\n", ""},
      {{"host", "--version"}, 2, true, "", "unexpected argument '--version'"},
      // --version answers only once the whole line parsed: these show what the parser accepts.
      {{"--version", "ai", "shot", "--max-width", "010"}, 0, false, "Brivantale 6\n", ""},
      {{"--version", "ai", "click", "-5", "-0.5", "--button", "right"}, 0, false, "Brivantale 6\n", ""},
      {{"--version", "ai", "scroll", "--dy", "-5"}, 0, false, "Brivantale 6\n", ""},
      {{"--version", "ai", "type", "--", "-x"}, 0, false, "Brivantale 6\n", ""},
      {{"--version", "ai", "click", "1", "2", "--theme", "light", "--lan-only", "--relay", "u"}, 0, false,
       "Brivantale 6\n", ""},
      {{"--version", "join", "CODE", "--lan-only"}, 0, false, "Brivantale 6\n", ""},
      {{"ai", "type", "-x"}, 2, true, "", "unexpected argument '-x'"},
      {{"join"}, 2, true, "", "<CODE>"},
      {{"--theme", "LIGHT"}, 2, true, "", "[possible values: dark, light]"},
      {{"join", "C", "--ai-mode", "autonomous"}, 2, true, "", "[possible values: off, copilot, supervised, auto]"},
      {{"host", "--lossless=true"}, 2, true, "", "unexpected value 'true' for '--lossless'"},
      {{"ai", "highlight", "1", "2", "L", "--ttl-ms", "4294967296"}, 2, true, "", "4294967296"},
      {{"ai", "shot", "--max-width", "0x10"}, 2, true, "", "invalid digit"},
      {{"ai", "shot", "--max-width", " 7"}, 2, true, "", "' 7'"},
      // Refused before anything is sent: JSON has no way to carry these numbers.
      {{"ai", "click", "nan", "nan"}, 2, true, "", "error: invalid value 'nan' for '<X>': nan is not a finite number\n"},
      {{"ai"}, 2, true, "", "Usage: brivantale ai [OPTIONS] <COMMAND>"},
      {{"help", "ai", "click"}, 0, false, "Usage: brivantale ai click", ""},
      {{"ai", "click", "-h"}, 0, false, "Usage: brivantale ai click", ""},
      {{"--relay", "x", "host", "--relay", "y"}, 2, true, "", "cannot be used multiple times"},
      {{"host", "--name", "\xc3\x28"}, 2, true, "", "invalid UTF-8"},
      {{"--relay", "not a url", "host", "--synthetic"}, 1, true, "", "Error: invalid custom relay URL"},
  };
  // A few at a time: each start-up is slow under the sanitizers, but a burst of two dozen starves
  // whatever else runs on the machine. The outputs fit in the pipes until they are read.
  constexpr size_t kAtOnce = 4;
  std::vector<std::unique_ptr<TestProcess>> children;
  for (size_t i = 0; i < std::size(cases) && i < kAtOnce; ++i) children.push_back(start(cases[i].args));
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (i + kAtOnce < std::size(cases)) children.push_back(start(cases[i + kAtOnce].args));
    const Expect& c = cases[i];
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    ASSERT_TRUE(children[i]) << line;
    const int exit_code = finish(*children[i]);
    const std::string& out = children[i]->stdout_text();
    const std::string& err = children[i]->stderr_text();
    EXPECT_EQ(exit_code, c.status) << line << "\nstderr: " << err;
    EXPECT_EQ(out.empty(), c.stdout_empty) << line << "\nstdout: " << out;
    EXPECT_NE(out.find(c.stdout_text), std::string::npos) << line << out;
    const size_t at = err.find(c.stderr_text);
    EXPECT_NE(at, std::string::npos) << line << err;
    // An error block is all there is on standard error.
    if (c.stderr_text.starts_with("Error: ")) {
      EXPECT_EQ(at, 0u) << line << err;
    }
    children[i].reset();
  }
}

// The libraries of the window, the X server, TLS, the short-code client and the accessibility reader
// are bound on first use: runs that never need them do not map them (the loader's own trace says
// which files it opened). The synthetic host needs TLS and nothing of the desktop.
TEST(BrivantaleCli, RunsMapOnlyTheLibrariesTheyUse) {
  const char* const kDesktop[] = {"libglfw.so", "libOpenGL.so", "libGL.so", "libGLX", "libX11.so", "libXext.so",
                                  "libXrandr.so", "libXtst.so", "libcurl.so", "libatspi.so"};
  const struct {
    std::vector<std::string> args;
    bool tls;
  } cases[] = {
      {{"--version"}, false},
      {{"mcp-config"}, false},
      {{"ai", "status"}, false},  // no viewer: fails after reading the discovery file
      {{"--lan-only", "host", "--synthetic"}, true},
  };
  const std::string missing_bridge = ::testing::TempDir() + "/no-viewer-here/bridge.json";
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), BRV_BRIVANTALE_EXE);
    testing::SpawnOptions options;
    options.argv = std::move(argv);
    options.env = {{"LD_DEBUG", "files"}, {"BRIVANTALE_BRIDGE_FILE", missing_bridge}, {"DISPLAY", std::nullopt}};
    auto spawned = TestProcess::Spawn(std::move(options));
    ASSERT_TRUE(spawned.ok()) << spawned.error().joined();
    TestProcess& child = **spawned;
    const std::string line = c.args.back();
    if (c.tls) {
      ASSERT_TRUE(child.wait_for_stdout("Press Ctrl+C to stop sharing.\n", 60s)) << child.stderr_text();
      child.send_signal(SIGINT);
    }
    EXPECT_NE(finish(child), -1) << line;
    const std::string& trace = child.stderr_text();
    ASSERT_NE(trace.find("file=libc.so.6"), std::string::npos) << line << ": no loader trace\n" << trace;
    for (const char* library : kDesktop) {
      EXPECT_EQ(trace.find(std::string("file=") + library), std::string::npos) << line << " mapped " << library;
    }
    EXPECT_EQ(trace.find("file=libgnutls.so") != std::string::npos, c.tls) << line;
  }
}

// A reader that goes away (`brivantale --help | head -c0`) makes writes fail; it must not kill the
// process with SIGPIPE.
TEST(BrivantaleCli, ClosedStandardOutputIsNotFatal) {
  auto child = start({"--help"});
  ASSERT_TRUE(child);
  child->close_stdout();  // long before the child is loaded far enough to write
  child->close_stdin();
  child->read_to_end();
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status)) << "killed by signal " << WTERMSIG(*status);
}

}  // namespace
}  // namespace brv
