/*
 * Starts real child programs through run_child_process and checks the output, exit code or error
 * kind that comes back. Scripts go through the shell helper, while the tests on argument passing
 * and path lookup fill in the request themselves. The pid-file fixture lets a script record the
 * pid of a background process, which the test then polls through /proc to see that the runner
 * ended it.
 */
#include "a11y/child_process.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace brv {
namespace {

// The 20 s default is shorter than the 30 s sleeps in the scripts, so a run that wrongly waits for
// a sleep ends in kTimeout.
ChildProcessRequest shell(std::string script, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  ChildProcessRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", std::move(script)};
  r.timeout = timeout;
  return r;
}

TEST(ChildProcess, CollectsBothStreamsAndTheExitCode) {
  auto run = run_child_process(shell("cat; printf 'out put'; printf err >&2; exit 7"));
  ASSERT_TRUE(run.ok()) << run.error().joined();
  EXPECT_EQ(run->exit_code, 7);
  EXPECT_EQ(run->stdout_text, "out put");  // stdin is empty, so cat adds nothing
  EXPECT_EQ(run->stderr_text, "err");
}

TEST(ChildProcess, PassesArgumentsVerbatimWithoutAShell) {
  ChildProcessRequest r;
  r.program = "/bin/echo";
  // A shell would expand $HOME and *, strip the quotes and end the command at the semicolon; echo
  // only joins what it receives with single spaces.
  r.args = {"$HOME", "a b", "'q'", ";", "*"};
  auto run = run_child_process(r);
  ASSERT_TRUE(run.ok()) << run.error().joined();
  EXPECT_EQ(run->stdout_text, "$HOME a b 'q' ; *\n");
}

TEST(ChildProcess, MissingProgramIsAnIoError) {
  ChildProcessRequest r;
  r.program = "/nonexistent/powershell";
  auto run = run_child_process(r);
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(run.error().is(ErrorKind::kIo));
}

TEST(ChildProcess, NoPathLookupForABareName) {
  ChildProcessRequest r;
  r.program = "sh";  // would be found through PATH by a lookup
  EXPECT_FALSE(run_child_process(r).ok());
}

// True once the process is gone or a zombie (killed, waiting for whoever reaps orphans).
bool process_ended(pid_t pid) {
  // The fields are split at whitespace, which suits a command name without spaces such as
  // "(sleep)"; the state letter is then the third.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, comm, state;
  if (!(stat >> pid_text >> comm >> state)) return true;
  return state == "Z" || state == "X";
}

bool ends_soon(pid_t pid) {
  // Waits at most about 200 x 10 ms = 2 s, because a killed process may take a moment to
  // disappear.
  for (int i = 0; i < 200 && !process_ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return process_ended(pid);
}

class ChildProcessPidFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/brv-child-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string pid_file() const { return dir_ + "/pid"; }
  pid_t read_pid() const {
    std::ifstream in(pid_file());
    // Stays 0 when the script never wrote the file, which the ASSERT_GT in the tests catches.
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  std::string dir_;
};

TEST_F(ChildProcessPidFile, SilentChildIsKilledAtTheTimeOutWithWhatItStarted) {
  const auto t0 = std::chrono::steady_clock::now();
  auto run = run_child_process(
      shell("sleep 30 & echo $! > " + pid_file() + "; sleep 30; echo late", std::chrono::milliseconds(300)));
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(run.error().is(ErrorKind::kTimeout));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  const pid_t background = read_pid();
  ASSERT_GT(background, 0);
  EXPECT_TRUE(ends_soon(background));
}

TEST_F(ChildProcessPidFile, BackgroundChildHoldingThePipeDoesNotDelayTheResult) {
  const auto t0 = std::chrono::steady_clock::now();
  // The background sleep inherits the pipes and keeps them open, so end of file cannot mark the
  // end of the run; the shell's own exit must.
  auto run = run_child_process(shell("sleep 30 & echo $! > " + pid_file() + "; echo done"));
  ASSERT_TRUE(run.ok()) << run.error().joined();
  EXPECT_EQ(run->stdout_text, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  const pid_t background = read_pid();
  ASSERT_GT(background, 0);
  EXPECT_TRUE(ends_soon(background));
}

TEST(ChildProcess, StderrFloodDoesNotStallAndIsCapped) {
  // The first flood exceeds a pipe's usual capacity, so "ok" appears only if stderr is drained
  // meanwhile. Of 1,348,576 bytes, 1000 are kept.
  ChildProcessRequest r = shell("head -c 1048576 /dev/zero >&2; echo ok; head -c 300000 /dev/zero >&2");
  r.max_stderr_bytes = 1000;
  auto run = run_child_process(r);
  ASSERT_TRUE(run.ok()) << run.error().joined();
  EXPECT_EQ(run->stdout_text, "ok\n");
  EXPECT_EQ(run->stderr_text.size(), 1000u);
}

TEST(ChildProcess, TooMuchStdoutFails) {
  // 5000 bytes pass the 4096 cap while the child is still alive, so the error comes before any
  // exit.
  ChildProcessRequest r = shell("head -c 5000 /dev/zero; sleep 30");
  r.max_stdout_bytes = 4096;
  auto run = run_child_process(r);
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(run.error().is(ErrorKind::kTooLarge));
}

}  // namespace
}  // namespace brv
