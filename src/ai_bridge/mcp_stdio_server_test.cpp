#include "ai_bridge/mcp_stdio_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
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
