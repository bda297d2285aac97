/*
 * Starts a program with its three standard streams on pipes and drives it through bounded waits.
 * Spawn builds the pipes and the child; the waiting functions then loop over pump, which moves
 * output into out_ and err_ and, when asked, collects the exit status. A closed descriptor is held
 * as -1, which is also how the loops see that a stream has ended. run_process chains the steps:
 * spawn, write input, close it, read to the end, wait.
 */
#include "test_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace brv::testing {
namespace {

// Builds the variables in a map so that a change replaces the inherited entry instead of adding a
// second one. With HOME=/a inherited, {HOME, /b} leaves HOME=/b and {HOME, nullopt} removes it; of
// two changes to one name the later wins.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Takes the descriptor by reference to leave -1 behind: a second call does nothing and cannot
// close a number the system has since reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<std::unique_ptr<TestProcess>> TestProcess::Spawn(SpawnOptions options) {
  if (options.argv.empty()) return Error("no program to run", ErrorKind::kInvalidInput);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the raw pipe ends out of the child; the dup2 copies on 0, 1 and 2 do not
  // carry the flag. A child holding the write end of its own input would never see end of file
  // there.
  if (pipe2(in, O_CLOEXEC) != 0) return Error("pipe failed", ErrorKind::kIo);
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return Error("pipe failed", ErrorKind::kIo);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored signals and the signal mask survive exec, so both are reset here; otherwise the child
  // would inherit whatever this process had set.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 means a new group numbered like the child's pid, which is what lets the destructor
  // signal -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  // The pointers refer into the strings of env, which must stay unchanged until posix_spawn
  // returns.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::unique_ptr<TestProcess> child(new TestProcess());
  const int rc = posix_spawn(&child->pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Stored before rc is checked, so that the destructor closes these ends on failure too. The
  // child's ends are already closed here, as a copy left open would hold back end of file.
  child->stdin_fd_ = in[1];
  child->stdout_fd_ = out[0];
  child->stderr_fd_ = err[0];
  if (rc != 0) {
    child->pid_ = -1;
    return Error("cannot start " + options.argv[0] + ": " + std::strerror(rc), ErrorKind::kIo);
  }
  // If this fails, pidfd_ is -1 and pump falls back to short polls.
  child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, child->pid_, 0));
  return child;
}

TestProcess::~TestProcess() {
  close_fd(stdin_fd_);
  // A stored exit status means the pid was reaped and may belong to another process, so nothing is
  // signalled then.
  if (pid_ > 0 && !exit_status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(pidfd_);
}

// A write may accept part of the text; off counts what went through and the next round sends the
// rest.
Status TestProcess::write_stdin(std::string_view text) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(stdin_fd_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("write to the child's standard input failed", ErrorKind::kIo);
    off += static_cast<size_t>(n);
  }
  return {};
}

void TestProcess::close_stdin() { close_fd(stdin_fd_); }

void TestProcess::close_stdout() { close_fd(stdout_fd_); }

// Does one round: a single poll and at most one read per ready stream. It can return with nothing
// new, so callers check their condition again.
void TestProcess::pump(std::chrono::steady_clock::time_point until, bool watch_exit) {
  pollfd fds[3];
  int count = 0;
  if (stdout_fd_ >= 0) fds[count++] = {stdout_fd_, POLLIN, 0};
  if (stderr_fd_ >= 0) fds[count++] = {stderr_fd_, POLLIN, 0};
  const bool exit_pollable = watch_exit && !exit_status_ && pidfd_ >= 0;
  if (exit_pollable) fds[count++] = {pidfd_, POLLIN, 0};
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  // A negative time-out would make poll wait without limit.
  if (left.count() < 0) left = std::chrono::milliseconds(0);
  // Without a pidfd the exit is checked every few milliseconds.
  if (watch_exit && !exit_status_ && !exit_pollable && left > std::chrono::milliseconds(5)) {
    left = std::chrono::milliseconds(5);
  }
  if (count > 0) {
    const int r = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return;
    for (int i = 0; i < count && r > 0; ++i) {
      // The pidfd carries no data to read; it wakes the poll, and waitpid below fetches the
      // status.
      if (fds[i].revents == 0 || fds[i].fd == pidfd_) continue;
      char chunk[65536];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      std::string& sink = fds[i].fd == stdout_fd_ ? out_ : err_;
      if (n <= 0) {
        // End of file and read errors both close the stream; the resulting -1 ends the waits on
        // it.
        close_fd(fds[i].fd == stdout_fd_ ? stdout_fd_ : stderr_fd_);
      } else {
        sink.append(chunk, static_cast<size_t>(n));
      }
    }
  }
  if (watch_exit && !exit_status_ && pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_status_ = status;
  }
}

// The condition is tested before the clock, so text already buffered counts even with a zero
// deadline.
template <class Done>
bool TestProcess::pump_until(Done done, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    pump(until, false);
  }
  return true;
}

bool TestProcess::wait_for_stdout(std::string_view text, std::chrono::milliseconds deadline) {
  bool found = false;
  // The loop also stops when the stream ends, so its result does not say whether the text came;
  // found does. The search covers the whole output, so text split over two reads still matches.
  pump_until([&] { return (found = out_.find(text) != std::string::npos) || stdout_fd_ < 0; }, deadline);
  return found || out_.find(text) != std::string::npos;
}

bool TestProcess::wait_for_stderr(std::string_view text, std::chrono::milliseconds deadline) {
  bool found = false;
  pump_until([&] { return (found = err_.find(text) != std::string::npos) || stderr_fd_ < 0; }, deadline);
  return found || err_.find(text) != std::string::npos;
}

std::optional<std::string> TestProcess::read_stdout_line(std::chrono::milliseconds deadline) {
  pump_until([&] { return out_.find('\n', line_pos_) != std::string::npos || stdout_fd_ < 0; }, deadline);
  const size_t nl = out_.find('\n', line_pos_);
  if (nl == std::string::npos) return std::nullopt;
  std::string line = out_.substr(line_pos_, nl - line_pos_);
  // With "a\nb\n" the first call returns "a" and moves line_pos_ to 2, the second returns "b" and
  // moves it to 4. out_ itself is not trimmed, so stdout_text stays complete.
  line_pos_ = nl + 1;
  return line;
}

bool TestProcess::read_to_end(std::chrono::milliseconds deadline) {
  return pump_until([&] { return stdout_fd_ < 0 && stderr_fd_ < 0; }, deadline);
}

void TestProcess::send_signal(int signal) {
  if (pid_ > 0 && !exit_status_) ::kill(pid_, signal);
}

// Pumping while waiting keeps a child from blocking on a full output pipe. The status is kept, so
// later calls return it at once.
std::optional<int> TestProcess::wait(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!exit_status_) {
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    pump(until, true);
  }
  return exit_status_;
}

Result<ProcessResult> run_process(SpawnOptions options, std::string_view stdin_text,
                                  std::chrono::milliseconds deadline) {
  auto spawned = TestProcess::Spawn(std::move(options));
  if (!spawned.ok()) return std::move(spawned).error();
  TestProcess& child = **spawned;
  if (!stdin_text.empty()) (void)child.write_stdin(stdin_text);
  // A child that reads its input to the end would otherwise not finish.
  child.close_stdin();
  ProcessResult result;
  const auto until = std::chrono::steady_clock::now() + deadline;
  child.read_to_end(deadline);
  // One deadline covers both steps: if reading took 4 of 10 seconds, the wait gets about 6.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  const std::optional<int> status = child.wait(std::max(left, std::chrono::milliseconds(0)));
  result.out = child.stdout_text();
  result.err = child.stderr_text();
  // Without a status both fields keep their defaults, and the child is killed when spawned goes
  // out of scope.
  if (status && WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
  if (status && WIFSIGNALED(*status)) result.signal = WTERMSIG(*status);
  return result;
}

}  // namespace brv::testing
