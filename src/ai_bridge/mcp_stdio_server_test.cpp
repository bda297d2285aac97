#include "ai_bridge/mcp_stdio_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brv {
namespace {

// An unnamed temporary file: input is written before the loop runs, output read after it ends, so the
// loop never waits on anyone.
class TempFile {
 public:
  TempFile() : f_(std::tmpfile()) {}
  ~TempFile() {
    if (f_) std::fclose(f_);
  }
  int fd() const { return fileno(f_); }
  void write(const std::string& text) {
    ASSERT_EQ(::pwrite(fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  }
  std::string contents() const {
    std::string out;
    char buf[65536];
    for (off_t off = 0;;) {
      ssize_t n = ::pread(fd(), buf, sizeof buf, off);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      off += n;
    }
    return out;
  }

 private:
  FILE* f_;
};

struct LoopRun {
  Status status;
  std::string output;
  std::vector<std::string> bridge_requests;
};

LoopRun run_loop(const std::string& input) {
  TempFile in;
  TempFile out;
  in.write(input);
  LoopRun run;
  McpToolCaller bridge = [&](const AiToolRequest& r) -> Result<AiToolResponse> {
    run.bridge_requests.push_back(ai_tool_request_to_json(r));
    return AiToolResponse{true, "ok " + std::to_string(run.bridge_requests.size()), std::nullopt, std::nullopt};
  };
  run.status = run_mcp_line_loop(in.fd(), out.fd(), bridge);
  run.output = out.contents();
  return run;
}

TEST(McpStdioServerTest, AnswersLineByLineUntilTheInputEnds) {
  LoopRun run = run_loop(
      "{\"id\":1,\"method\":\"ping\"}\n"
      "\n"
      "{\"method\":\"notifications/initialized\"}\r\n"
      "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"brivantale_status\"}}\r\n"
      "[1]\n"
      "{\"id\":3,\"method\":\"ping\"}");  // a last line without a line feed is still answered
  ASSERT_TRUE(run.status.ok()) << run.status.error().joined();
  EXPECT_EQ(run.output,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"ok 1\",\"type\":\"text\"}],\"isError\":false}}\n"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(run.bridge_requests, std::vector<std::string>{"{\"tool\":\"status\"}"});
}

TEST(McpStdioServerTest, LinesHaveNoLengthLimit) {
  const std::string text(3 * 1024 * 1024, 'a');
  LoopRun run = run_loop("{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"brivantale_type\",\"arguments\":{\"text\":\"" +
                     text + "\"}}}\n{\"id\":2,\"method\":\"ping\"}\n");
  ASSERT_TRUE(run.status.ok());
  ASSERT_EQ(run.bridge_requests.size(), 1u);
  EXPECT_EQ(run.bridge_requests[0], "{\"tool\":\"type_text\",\"text\":\"" + text + "\",\"reason\":null,\"agent\":\"MCP\"}");
  const std::string last = "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n";
  ASSERT_GT(run.output.size(), last.size());
  EXPECT_EQ(run.output.substr(run.output.size() - last.size()), last);
}

TEST(McpStdioServerTest, InvalidUtf8EndsTheServerWithAnError) {
  for (const std::string& bad : {std::string("\xff"), std::string("\xc3"), std::string("\xed\xa0\x80")}) {
    LoopRun run = run_loop("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"" + bad + "\"}\n{\"id\":3,\"method\":\"ping\"}\n");
    ASSERT_FALSE(run.status.ok());
    EXPECT_EQ(run.status.error().joined(), "stream did not contain valid UTF-8");
    EXPECT_EQ(run.output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  }
}

TEST(McpStdioServerTest, AReaderThatWentAwayIsAnError) {
  // The program ignores SIGPIPE at start; the loop must then see the failed write as an error.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  TempFile in;
  in.write("{\"id\":1,\"method\":\"ping\"}\n");
  McpToolCaller bridge = [](const AiToolRequest&) -> Result<AiToolResponse> { return Error("unused"); };
  Status status = run_mcp_line_loop(in.fd(), out[1], bridge);
  ::close(out[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().is(ErrorKind::kIo));
  EXPECT_EQ(status.error().chain().size(), 1u);
}

TEST(McpStdioServerTest, NonBlockingDescriptorsAreWaitedOn) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_NONBLOCK), 0);
  ASSERT_EQ(::pipe2(out, O_NONBLOCK), 0);
  // A full output pipe: the server's first write meets EAGAIN for certain.
  std::string filler;
  char block[4096] = {};
  for (ssize_t n; (n = ::write(out[1], block, sizeof block)) > 0;) filler.append(block, static_cast<size_t>(n));
  McpToolCaller bridge = [](const AiToolRequest&) -> Result<AiToolResponse> { return Error("unused"); };
  Status status;
  std::thread server([&] { status = run_mcp_line_loop(in[0], out[1], bridge); });
  const std::string line = "{\"id\":1,\"method\":\"ping\"}\n";
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(in[1]);
  // Drain the filler and the reply; the reader end is non-blocking too, so wait with poll.
  const std::string reply = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";
  std::string got;
  while (got.size() < filler.size() + reply.size()) {
    pollfd p{out[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no reply within the guard time";
    char buf[65536];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  server.join();
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
  ASSERT_TRUE(status.ok()) << status.error().joined();
  EXPECT_EQ(got.substr(filler.size()), reply);
}

// Tool calls that wait until the test ends them, as a prompt to the remote user does. Every wait for
// the server is bounded.
class HeldCalls {
 public:
  struct Call {
    std::string request;
    McpCallDone done;
    bool cancelled = false;
  };

  McpToolStarter starter() {
    return [this](AiToolRequest request, McpCallDone done) -> McpCallCancel {
      std::lock_guard lock(mu_);
      calls_.push_back({ai_tool_request_to_json(request), std::move(done)});
      changed_.notify_all();
      return [this, at = calls_.size() - 1] {
        std::lock_guard lock(mu_);
        calls_[at].cancelled = true;
        changed_.notify_all();
      };
    };
  }

  // The calls started so far, once `ready` holds of them (or after the guard time).
  template <typename Ready>
  std::vector<Call> when(Ready ready) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready(calls_); }));
    return calls_;
  }
  void finish(size_t at, std::string message) {
    McpCallDone done;
    {
      std::lock_guard lock(mu_);
      done = calls_.at(at).done;
    }
    done(AiToolResponse{true, std::move(message), std::nullopt, std::nullopt});
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// One line of the server's output, or "" after the guard time.
std::string next_reply(int fd, std::string& buffered) {
  for (;;) {
    const size_t feed = buffered.find('\n');
    if (feed != std::string::npos) {
      std::string line = buffered.substr(0, feed);
      buffered.erase(0, feed + 1);
      return line;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) return "";
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return "";
    buffered.append(buf, static_cast<size_t>(n));
  }
}

// Input is read while a call is in flight: a ping is answered at once, a call the client gave up on
// (in flight or still queued) gets no reply, and the other calls are answered in order.
TEST(McpStdioServerTest, PingsAndCancellationsAreReadWhileACallWaits) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  HeldCalls held;
  const McpToolStarter starter = held.starter();
  Status status;
  std::thread server([&] { status = run_mcp_line_loop(in[0], out[1], starter); });
  auto send = [&](const std::string& line) {
    ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  auto call = [](int id, const std::string& tool) {
    return "{\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool + "\"}}\n";
  };
  auto cancel = [](const std::string& id) {
    return "{\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":" + id + ",\"reason\":\"timed out\"}}\n";
  };
  auto result = [](const std::string& id, const std::string& text) {
    return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"" + text +
           "\",\"type\":\"text\"}],\"isError\":false}}";
  };
  std::string buffered;

  send(call(1, "brivantale_status") + call(2, "brivantale_sysinfo") + call(3, "brivantale_ui_tree") +
       "{\"id\":4,\"method\":\"ping\"}\n");
  EXPECT_EQ(next_reply(out[0], buffered), "{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":{}}");
  EXPECT_EQ(held.when([](auto& c) { return !c.empty(); }).size(), 1u);

  // The client gives up on the queued call 3, then on call 1 in flight: call 2 starts.
  send(cancel("3") + cancel("1") + cancel("99"));
  std::vector<HeldCalls::Call> calls = held.when([](auto& c) { return c.size() == 2; });
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request, "{\"tool\":\"status\"}");
  EXPECT_TRUE(calls[0].cancelled);
  EXPECT_EQ(calls[1].request, "{\"tool\":\"sys_info\"}");
  EXPECT_FALSE(calls[1].cancelled);

  held.finish(0, "too late");  // the given-up call's outcome is dropped
  held.finish(1, "two");
  EXPECT_EQ(next_reply(out[0], buffered), result("2", "two"));
  send("{\"id\":5,\"method\":\"ping\"}\n" + call(6, "brivantale_clipboard_get"));
  EXPECT_EQ(next_reply(out[0], buffered), "{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":{}}");
  // The input ends with a call in flight: it is answered before the server ends.
  ::close(in[1]);
  EXPECT_EQ(held.when([](auto& c) { return c.size() == 3; }).size(), 3u);
  held.finish(2, "six");
  EXPECT_EQ(next_reply(out[0], buffered), result("6", "six"));
  server.join();
  ::close(out[1]);
  EXPECT_EQ(next_reply(out[0], buffered), "");  // nothing else, ever
  ::close(in[0]);
  ::close(out[0]);
  ASSERT_TRUE(status.ok()) << status.error().joined();
}

TEST(McpStdioServerTest, ReadErrorIsReturned) {
  int wr = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(wr, 0);
  McpToolCaller bridge = [](const AiToolRequest&) -> Result<AiToolResponse> { return Error("unused"); };
  Status status = run_mcp_line_loop(wr, wr, bridge);  // reading a write-only descriptor fails
  ::close(wr);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().is(ErrorKind::kIo));
}

}  // namespace
}  // namespace brv
