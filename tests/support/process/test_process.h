// A program run by a test as a child process, the way a user or a script meets it: arguments and
// environment chosen by the test, standard input, output and error through pipes. Every wait is
// bounded by a deadline (a guard against a hung test, not a time-out under test), and the child is
// killed and reaped when the object goes away.
//
// CMake: link brv_test_process (add it with the guard used in src/main/CMakeLists.txt); a test that
// runs the brivantale executable calls brv_test_uses_brivantale(TEST) and finds the program's path in
// the BRV_BRIVANTALE_EXE definition (also set in the test's environment).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace brv::testing {

using namespace std::chrono_literals;

struct SpawnOptions {
  // argv[0] is the program's path (no PATH lookup).
  std::vector<std::string> argv;
  // Changes to this process's environment for the child: a value sets the variable, nullopt unsets it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

class TestProcess {
 public:
  // Starts the child in a process group of its own.
  static Result<std::unique_ptr<TestProcess>> Spawn(SpawnOptions options);
  ~TestProcess();
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  Status write_stdin(std::string_view text);
  void close_stdin();
  // Stops reading the child's standard output: its next write there meets a closed pipe.
  void close_stdout();

  // Reads until the stream so far contains `text` (true), or it ends or the deadline passes (false).
  bool wait_for_stdout(std::string_view text, std::chrono::milliseconds deadline = 10s);
  bool wait_for_stderr(std::string_view text, std::chrono::milliseconds deadline = 10s);
  // The next whole line of standard output (without its newline) after the ones already returned;
  // nothing at end of file or when the deadline passes first.
  std::optional<std::string> read_stdout_line(std::chrono::milliseconds deadline = 10s);
  // Reads both streams until both end; false when the deadline passes first.
  bool read_to_end(std::chrono::milliseconds deadline = 10s);

  // Everything read so far.
  const std::string& stdout_text() const { return out_; }
  const std::string& stderr_text() const { return err_; }

  void send_signal(int signal);
  // Waits for the child to end, reading its streams meanwhile; its waitpid status, or nothing when the
  // deadline passes first (the child then keeps running).
  std::optional<int> wait(std::chrono::milliseconds deadline = 10s);
  pid_t pid() const { return pid_; }

 private:
  TestProcess() = default;
  // Reads whatever is available on the open streams, waiting at most until `until` for something to
  // happen (data, end of a stream or, with watch_exit, the child's exit).
  void pump(std::chrono::steady_clock::time_point until, bool watch_exit);
  template <class Done>
  bool pump_until(Done done, std::chrono::milliseconds deadline);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<int> exit_status_;
  std::string out_;
  std::string err_;
  size_t line_pos_ = 0;
};

// The outcome of a run to completion.
struct ProcessResult {
  int exit_code = -1;  // -1 when the child did not exit normally (signal) or outlived the deadline
  int signal = 0;      // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// Runs the child with `stdin_text` on its standard input until it ends.
Result<ProcessResult> run_process(SpawnOptions options, std::string_view stdin_text = {},
                                  std::chrono::milliseconds deadline = 10s);

}  // namespace brv::testing
