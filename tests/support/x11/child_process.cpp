/*
 * Runs a helper program with pipes on its standard input and output and, if asked, one more pipe
 * for it to write to. Both line readers share read_line_from, each with its own buffer for bytes
 * that arrived after the last returned line; read_to_end starts from the same standard output
 * buffer. A pid_ of -1 means there is no child left to signal or reap, and wait, the move
 * constructor and a failed Spawn all set it.
 */
#include "x11/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace brv::testing {

Result<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv, int extra_fd_target,
                                         bool discard_stderr) {
  int in[2], out[2], extra[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return Error("pipe failed", ErrorKind::kIo);
  if (extra_fd_target >= 0 && pipe2(extra, O_CLOEXEC) != 0) return Error("pipe failed", ErrorKind::kIo);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The copy made by dup2 is not close-on-exec, so of the extra pipe the child keeps just this
  // write end, under the number asked for.
  if (extra_fd_target >= 0) posix_spawn_file_actions_adddup2(&actions, extra[1], extra_fd_target);
  if (discard_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ChildProcess child;
  // No attributes are passed, so the child stays in the caller's process group and takes over its
  // signal mask.
  const int rc = posix_spawnp(&child.pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (extra[1] >= 0) close(extra[1]);
  // Stored before rc is checked, so that child's destructor closes them when the start failed.
  child.stdin_fd_ = in[1];
  child.stdout_fd_ = out[0];
  child.extra_fd_ = extra[0];
  if (rc != 0) {
    child.pid_ = -1;
    return Error("cannot start " + argv[0] + ": " + std::strerror(rc), ErrorKind::kIo);
  }
  return child;
}

// The source gives up the pid and descriptors; otherwise its destructor would kill the child and
// close pipes that the new object uses.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), stdin_fd_(o.stdin_fd_), stdout_fd_(o.stdout_fd_), extra_fd_(o.extra_fd_),
      out_buffer_(std::move(o.out_buffer_)), extra_buffer_(std::move(o.extra_buffer_)) {
  o.pid_ = -1;
  o.stdin_fd_ = o.stdout_fd_ = o.extra_fd_ = -1;
}

// The pid is positive just while the child is unreaped, so a child already waited for is not
// signalled again.
ChildProcess::~ChildProcess() {
  close_stdin();
  if (pid_ > 0) {
    kill_now();
    wait();
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  if (extra_fd_ >= 0) close(extra_fd_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds deadline) {
  return read_line_from(stdout_fd_, out_buffer_, deadline);
}

std::optional<std::string> ChildProcess::read_extra_line(std::chrono::milliseconds deadline) {
  return read_line_from(extra_fd_, extra_buffer_, deadline);
}

// Looks in the buffer before reading, so lines that arrived together need one read. From "a\nb\nc"
// the calls return "a", then "b"; "c" stays buffered until its newline comes.
std::optional<std::string> ChildProcess::read_line_from(int fd, std::string& buffer,
                                                        std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (true) {
    const size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    if (fd < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds to 0 and counts as expired; a negative value would make
    // poll wait without limit.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, size_t(n));
  }
}

std::string ChildProcess::read_to_end(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Begins with what read_line read but did not return, so no output is skipped. The clear is
  // needed because a moved-from string has no specified content.
  std::string out = std::move(out_buffer_);
  out_buffer_.clear();
  while (stdout_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{stdout_fd_, POLLIN, 0};
    const int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // Deadline, error and end of file all end the loop alike: the caller gets what was collected
    // so far.
    if (r <= 0) break;
    char chunk[65536];
    const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, size_t(n));
  }
  return out;
}

// Repeats after a partial write, continuing at off.
Status ChildProcess::write(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(stdin_fd_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("write to child failed", ErrorKind::kIo);
    off += size_t(n);
  }
  return {};
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  // Makes the destructor's later call do nothing.
  stdin_fd_ = -1;
}

// Checks every 2 ms without blocking, so the deadline can be kept. Returns -1 when there is no
// child or it was already waited for.
int ChildProcess::wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this wait may block without a deadline of its own.
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The pid may be reused once reaped, so it is forgotten here.
  pid_ = -1;
  return status;
}

void ChildProcess::terminate() {
  // The check matters: kill with pid -1 would signal every process the caller may signal.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill_now() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

}  // namespace brv::testing
