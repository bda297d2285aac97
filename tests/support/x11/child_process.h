// A child process for tests: its standard input and output are pipes to the test; killed and reaped
// when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace brv::testing {

class ChildProcess {
 public:
  // argv[0] is a path or a name looked up on PATH. extra_fd_target >= 0 makes the write end of an extra
  // pipe available to the child under that number; read it with read_extra_line. discard_stderr sends
  // the child's standard error to /dev/null.
  static Result<ChildProcess> Spawn(const std::vector<std::string>& argv, int extra_fd_target = -1,
                                    bool discard_stderr = false);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  // One line of standard output without its newline; absent at end of file or when the deadline
  // (a guard against a hung test, not a time-out under test) passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  std::optional<std::string> read_extra_line(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Standard output up to end of file (or the deadline).
  std::string read_to_end(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  Status write(const std::string& text);
  void close_stdin();
  // Waits for the exit; the exit status as waitpid reports it. A child still running after `deadline`
  // (a guard against a hung test) is killed, and its status then says so.
  int wait(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  void kill_now();
  // Asks the child to exit (SIGTERM) so that it can clean up after itself.
  void terminate();
  pid_t pid() const { return pid_; }

 private:
  ChildProcess() = default;
  std::optional<std::string> read_line_from(int fd, std::string& buffer, std::chrono::milliseconds deadline);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int extra_fd_ = -1;
  std::string out_buffer_;
  std::string extra_buffer_;
};

}  // namespace brv::testing
