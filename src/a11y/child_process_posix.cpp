// POSIX child runner: posix_spawn into its own process group, poll on both pipes and a pidfd.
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
#include <utility>

#include "a11y/child_process.h"

extern char** environ;

namespace brv {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Error os_error(const std::string& step, int err) {
  return Error(std::strerror(err), ErrorKind::kIo).context(step);
}

Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_error("create pipe", errno);
  return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

// Kills the child's whole process group and reaps the child.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class SpawnAttrs {
 public:
  SpawnAttrs() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

}  // namespace

Result<ChildProcessOutput> run_child_process(const ChildProcessRequest& request) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + request.timeout;

  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return os_error("open /dev/null", errno);
  BRV_TRY(auto out_pipe, make_pipe());
  BRV_TRY(auto err_pipe, make_pipe());

  SpawnAttrs sp;
  posix_spawn_file_actions_adddup2(&sp.actions, null_in.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&sp.actions, out_pipe.second.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&sp.actions, err_pipe.second.get(), STDERR_FILENO);
  // Nothing else of ours leaks into the child.
  posix_spawn_file_actions_addclosefrom_np(&sp.actions, 3);
  // Its own process group, so a time-out kills whatever it started too; default signal handling.
  posix_spawnattr_setpgroup(&sp.attr, 0);
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&sp.attr, &no_signals);
  posix_spawnattr_setsigdefault(&sp.attr, &all_signals);
  posix_spawnattr_setflags(&sp.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, request.program.c_str(), &sp.actions, &sp.attr, argv.data(), environ);
  if (rc != 0) return os_error("start " + request.program, rc);
  null_in.reset();
  out_pipe.second.reset();
  err_pipe.second.reset();

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) {
    const int err = errno;
    kill_and_reap(pid);
    return os_error("watch child process", err);
  }

  ChildProcessOutput result;
  Fd* streams[2] = {&out_pipe.first, &err_pipe.first};
  bool exited = false;
  char buf[16384];
  // Reads once from each ready pipe; false when stdout went over its cap.
  auto drain_ready = [&](const pollfd* fds) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        streams[i]->reset();
        continue;
      }
      std::string& sink = i == 0 ? result.stdout_text : result.stderr_text;
      const size_t cap = i == 0 ? request.max_stdout_bytes : request.max_stderr_bytes;
      if (i == 0 && sink.size() + static_cast<size_t>(got) > cap) return false;
      if (sink.size() < cap) sink.append(buf, std::min(static_cast<size_t>(got), cap - sink.size()));
    }
    return true;
  };

  // Until the child exits: drain both pipes as data comes. After it exits, take what it left in the
  // pipes and stop; anything it started in the background is killed with its group below.
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill_and_reap(pid);
      return Error("child process did not finish in time", ErrorKind::kTimeout);
    }
    pollfd fds[3] = {{streams[0]->get(), POLLIN, 0}, {streams[1]->get(), POLLIN, 0},
                     {exited ? -1 : pidfd.get(), POLLIN, 0}};
    const int n = ::poll(fds, 3, exited ? 0 : static_cast<int>(left.count()) + 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      kill_and_reap(pid);
      return os_error("wait for child process", err);
    }
    if (!drain_ready(fds)) {
      kill_and_reap(pid);
      return Error("child process wrote too much output", ErrorKind::kTooLarge);
    }
    if (exited && (n == 0 || (streams[0]->get() < 0 && streams[1]->get() < 0))) break;
    if (fds[2].revents != 0) exited = true;
  }

  // The child has exited but is not reaped yet, so its group id is still ours: end anything it left
  // running in the background before reaping it.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return os_error("wait for child process", errno);
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else {
    result.exit_code = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return result;
}

}  // namespace brv
