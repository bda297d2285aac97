// Prints name=value lines about typing into a keyboard client (the X test client in its "events"
// mode, which looks every key up the moment it reads it) on a private Xvfb. Texts are typed in slices of
// 256 characters, as the host does. Each run's clock stops when the client has read the last key.
//   ascii_chars_per_s           5,000 characters of the keymap
//   cjk_distinct_chars_per_s    1,200 distinct CJK characters (none in the keymap: spare keycodes)
//   cjk_repeated_chars_per_s    1,200 CJK characters drawn from 12 distinct ones
//   cjk_distinct_whole_runs     runs of the 1,200 distinct characters whose every character arrived,
//                               in order, out of cjk_distinct_runs
//   cjk_distinct_lost_chars     characters missing or wrong over those runs
// Options: --runs N (default 10); --busy starts 3 busy loops per processor beside the runs; --no-ping
// makes the keyboard client one that does not answer _NET_WM_PING (as plain Xlib programs).
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "input/os_input_backend.h"
#include "x11/xvfb_fixture.h"

namespace {

using brv::testing::ChildProcess;

constexpr size_t kSlice = 256;

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

struct Text {
  std::vector<std::string> chars;    // one UTF-8 character each
  std::vector<std::string> presses;  // the client's line for each
};

Text make_text(size_t n, const std::function<char32_t(size_t)>& at) {
  Text t;
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = at(i);
    t.chars.push_back(utf8(c));
    char line[32];
    std::snprintf(line, sizeof line, "key_press %lx", c < 0x100 ? static_cast<unsigned long>(c) : 0x1000000ul + c);
    t.presses.push_back(line);
  }
  return t;
}

struct RunResult {
  double ms = -1;
  size_t lost = 0;  // expected presses that did not arrive as expected
};

// Types `t` in slices and reads the client's key presses until as many arrived as were typed (or the
// client goes quiet).
RunResult type_and_read(brv::OsInputBackend& backend, ChildProcess& client, const Text& t) {
  const auto start = brv::bench::Clock::now();
  std::thread typer([&] {
    for (size_t i = 0; i < t.chars.size(); i += kSlice) {
      std::string slice;
      for (size_t j = i; j < std::min(t.chars.size(), i + kSlice); ++j) slice += t.chars[j];
      (void)backend.type_text(slice);
    }
  });
  std::vector<std::string> got;
  while (got.size() < t.presses.size()) {
    auto line = client.read_line(std::chrono::seconds(5));
    if (!line) break;
    if (line->rfind("key_press", 0) == 0 && *line != "key_press ffe1") got.push_back(*line);
  }
  RunResult r;
  r.ms = brv::bench::ms_since(start);
  typer.join();
  // Whatever still trickles in after the count was reached (a keysym-less press counts as one).
  while (auto line = client.read_line(std::chrono::milliseconds(300))) {
    if (line->rfind("key_press", 0) == 0 && *line != "key_press ffe1") got.push_back(*line);
  }
  for (size_t i = 0; i < t.presses.size(); ++i) {
    if (i >= got.size() || got[i] != t.presses[i]) ++r.lost;
  }
  if (got.size() > t.presses.size()) r.lost += got.size() - t.presses.size();
  return r;
}

std::vector<pid_t> start_busy_loops() {
  std::vector<pid_t> pids;
  const unsigned n = 3 * std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile unsigned long x = 0;
      while (true) x = x + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  bool busy = false;
  bool no_ping = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--busy") == 0) busy = true;
    if (std::strcmp(argv[i], "--no-ping") == 0) no_ping = true;
  }
  auto server = brv::testing::XvfbServer::Start();
  if (!server.ok()) {
    std::fprintf(stderr, "no X server: %s\n", server.error().joined().c_str());
    return 1;
  }
  auto client = brv::testing::StartTestClient(no_ping ? std::vector<std::string>{"events", "no-ping"}
                                                       : std::vector<std::string>{"events"});
  auto backend = brv::OsInputBackend::Create();
  if (!client.ok() || !backend.ok()) {
    std::fprintf(stderr, "no keyboard client or input backend\n");
    return 1;
  }
  std::vector<pid_t> loops;
  if (busy) loops = start_busy_loops();

  const Text ascii = make_text(5000, [](size_t i) { return char32_t('a' + i % 26); });
  const Text distinct = make_text(1200, [](size_t i) { return char32_t(0x4E00 + i); });
  const Text repeated = make_text(1200, [](size_t i) { return char32_t(0x4E00 + (i * 7) % 12); });

  auto rate = [&](const Text& t) {
    const RunResult r = type_and_read(**backend, *client, t);
    return r.lost == 0 ? 1000.0 * double(t.chars.size()) / r.ms : -1.0;
  };
  std::printf("ascii_chars_per_s=%.0f\n", rate(ascii));
  std::printf("cjk_repeated_chars_per_s=%.0f\n", rate(repeated));
  std::fflush(stdout);
  int whole = 0;
  size_t lost = 0;
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const RunResult r = type_and_read(**backend, *client, distinct);
    whole += r.lost == 0 ? 1 : 0;
    lost += r.lost;
    ms.push_back(r.ms);
  }
  std::printf("cjk_distinct_chars_per_s=%.0f\n", 1000.0 * 1200 / brv::bench::median(ms));
  std::printf("cjk_distinct_runs=%d\n", runs);
  std::printf("cjk_distinct_whole_runs=%d\n", whole);
  std::printf("cjk_distinct_lost_chars=%zu\n", lost);
  for (pid_t pid : loops) kill(pid, SIGKILL);
  return 0;
}
