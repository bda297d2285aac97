// Prints name=value lines (medians over the rounds, milliseconds, wall clock around the whole call):
//   mcp_click_ms, mcp_screenshot_ms   a tools/call line written to `brivantale mcp` until its reply line
//                                     is read: stdio -> bridge -> viewer -> host (the click is answered
//                                     once queued for the host; the screenshot is a full 1280x720 PNG)
//   mcp_ping_ms                       the stdio round trip alone
//   bridge_click_ms, bridge_screenshot_ms  anchor: the same requests sent by this process straight to
//                                     the viewer's bridge (what the MCP server adds is the difference)
//   goal_mcp_click_ms=3, goal_mcp_screenshot_ms=60
// Usage: mcp_bench [rounds]   (default 50). Run the release build.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_bridge/bridge_client.h"
#include "bench_timing.h"
#include "runtime/runtime.h"
#include "test_process.h"

namespace brv {
namespace {

using bench::median;
using bench::time_ms;
using testing::SpawnOptions;
using testing::TestProcess;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "mcp_bench: %s\n", what.c_str());
  std::exit(1);
}

// `brivantale mcp` on two pipes, read and written the way an agent does: one line out, one line back.
class McpServer {
 public:
  // Both pipes are close-on-exec, and dup2 clears that flag on descriptors 0 and 1, so the server
  // keeps only its own two ends. If it inherited the write end of its input, closing to_ would not
  // give it end of input.
  McpServer(const std::string& bridge_file) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
    pid_ = ::fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::setenv("BRIVANTALE_BRIDGE_FILE", bridge_file.c_str(), 1);
      const char* argv[] = {BRV_BRIVANTALE_EXE, "mcp", nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // The input has to close before waitpid, because the server is still waiting for requests and
  // the wait would otherwise block for good.
  ~McpServer() {
    ::close(to_);  // end of input: the server exits
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }

  // Writes one request line and returns the reply line (without its line feed).
  std::string call(const std::string& line) {
    const std::string bytes = line + "\n";
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(to_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) die("write to the server");
      done += static_cast<size_t>(n);
    }
    for (;;) {
      // Only bytes from scanned_ on are searched, as those before it are known to hold no line
      // feed. A 200 KB reply arriving in chunks of at most 64 KB is thus searched once, not again
      // from the start after each read.
      if (const char* lf = static_cast<const char*>(std::memchr(buf_.data() + scanned_, '\n', buf_.size() - scanned_))) {
        const size_t end = static_cast<size_t>(lf - buf_.data());
        std::string reply = buf_.substr(0, end);
        // Bytes after the line feed stay buffered as the start of the next reply, so scanning must
        // restart at 0.
        buf_.erase(0, end + 1);
        scanned_ = 0;
        return reply;
      }
      scanned_ = buf_.size();
      char chunk[1 << 16];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) die("the server closed its output");
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
  size_t scanned_ = 0;
};

// An empty bridge_file leaves the variable out of options.env; the host is started that way, while
// the viewer gets the path that McpServer and the direct requests use too.
std::unique_ptr<TestProcess> spawn(std::vector<std::string> args, std::string bridge_file = {}) {
  SpawnOptions options;
  options.argv = {BRV_BRIVANTALE_EXE};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  if (!bridge_file.empty()) options.env.emplace_back("BRIVANTALE_BRIDGE_FILE", bridge_file);
  options.env.emplace_back("BRIVANTALE_CODE_URL", "off");
  auto child = TestProcess::Spawn(std::move(options));
  if (!child.ok()) die("spawn: " + child.error().joined());
  return std::move(child).value();
}

nlohmann::json tool_call(int id, const char* name, nlohmann::json arguments) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
          {"params", {{"name", name}, {"arguments", std::move(arguments)}}}};
}

}  // namespace
}  // namespace brv

int main(int argc, char** argv) {
  using namespace brv;
  using namespace std::chrono_literals;
  // A missing argument means 50; text that atoi reads as 0 and negative numbers become 1, so the
  // medians have at least one sample.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  ::signal(SIGPIPE, SIG_IGN);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("brv-mcp-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bridge_file = (dir / "bridge.json").string();

  auto host = spawn({"--lan-only", "host", "--synthetic", "--auto-accept", "--permission", "control"});
  // The code is cut out of the output without further waiting, so its line has to be complete
  // before the "Press" line appears.
  if (!host->wait_for_stdout("\nPress", 30s)) die("the host printed no code: " + host->stderr_text());
  const std::string& out = host->stdout_text();
  const size_t at = out.find("CODE: ");
  // The label "CODE: " is 6 characters long. If it starts at 10 and the line feed is at 25, the
  // code is the 9 characters from 16 to 24.
  const std::string code = out.substr(at + 6, out.find('\n', at) - at - 6);
  auto viewer = spawn({"--lan-only", "join", code, "--headless", "--ai-mode", "auto"}, bridge_file);
  if (!viewer->wait_for_stderr("bridge ready", 30s)) die("the viewer did not start: " + viewer->stderr_text());

  double mcp_ping = 0, mcp_click = 0, mcp_shot = 0, bridge_click = 0, bridge_shot = 0;
  {
    // The block's end destroys the server, so it is no longer running while the direct bridge
    // requests are timed.
    McpServer mcp(bridge_file);
    int id = 0;
    mcp.call(nlohmann::json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "initialize"}}.dump());
    // Wait (bounded) until the session is connected and a frame has arrived.
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      // An error reply without a result also counts as not ready: operator[] inserts null for the
      // missing key, and null does not equal false.
      nlohmann::json reply = nlohmann::json::parse(mcp.call(tool_call(++id, "brivantale_screenshot", nlohmann::json::object()).dump()));
      if (reply["result"]["isError"] == false) break;
      if (std::chrono::steady_clock::now() > until) die("no frame: " + reply.dump());
      std::this_thread::sleep_for(50ms);
    }

    // The requests are serialised before the loop so that building JSON is not timed. Their ids
    // repeat each round, which works here because call pairs replies with requests by order, not
    // by id.
    const std::string ping = nlohmann::json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "ping"}}.dump();
    const std::string click =
        tool_call(1, "brivantale_click", {{"x", 0.5}, {"y", 0.5}, {"normalized", true}}).dump();
    const std::string shot = tool_call(2, "brivantale_screenshot", nlohmann::json::object()).dump();
    std::vector<double> pings, clicks, shots;
    size_t shot_bytes = 0;
    for (int i = 0; i < rounds; ++i) {
      pings.push_back(time_ms([&] { mcp.call(ping); }));
      clicks.push_back(time_ms([&] {
        // A plain text search keeps JSON parsing out of the measured time; it depends on the reply
        // having no space after the colon.
        if (mcp.call(click).find("\"isError\":false") == std::string::npos) die("click refused");
      }));
      shots.push_back(time_ms([&] {
        std::string reply = mcp.call(shot);
        if (reply.find("\"isError\":false") == std::string::npos) die("screenshot failed");
        shot_bytes = reply.size();
      }));
    }
    mcp_ping = median(pings);
    mcp_click = median(clicks);
    mcp_shot = median(shots);
    std::printf("mcp_screenshot_reply_kb=%.0f\n", shot_bytes / 1024.0);
  }

  {
    auto rt = Runtime::create();
    ai_tool::Click click;
    click.x = 0.5;
    click.y = 0.5;
    click.normalized = true;
    std::vector<double> clicks, shots;
    for (int i = 0; i < rounds; ++i) {
      clicks.push_back(time_ms([&] {
        // Two checks: the outer result must hold a value, and that reply's own ok flag must be
        // set.
        auto r = rt->block_on(bridge_request_via(bridge_file, AiToolRequest(click)));
        if (!r.ok() || !r->ok) die("bridge click failed");
      }));
      shots.push_back(time_ms([&] {
        auto r = rt->block_on(bridge_request_via(bridge_file, AiToolRequest(ai_tool::Screenshot{})));
        if (!r.ok() || !r->ok) die("bridge screenshot failed");
      }));
    }
    bridge_click = median(clicks);
    bridge_shot = median(shots);
  }

  std::printf("rounds=%d\n", rounds);
  std::printf("mcp_ping_ms=%.3f\n", mcp_ping);
  std::printf("mcp_click_ms=%.3f\n", mcp_click);
  std::printf("mcp_screenshot_ms=%.3f\n", mcp_shot);
  std::printf("bridge_click_ms=%.3f\n", bridge_click);
  std::printf("bridge_screenshot_ms=%.3f\n", bridge_shot);
  std::printf("goal_mcp_click_ms=3\ngoal_mcp_screenshot_ms=60\n");

  // The viewer is stopped before the host it is joined to, and the directory goes last because the
  // viewer was given a path in it.
  viewer->send_signal(SIGINT);
  viewer->wait(10s);
  host->send_signal(SIGINT);
  host->wait(10s);
  std::filesystem::remove_all(dir);
  return 0;
}
