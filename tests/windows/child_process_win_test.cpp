// The Win32 child runner, with this executable as the child.
#include <windows.h>

#include "a11y/child_process.h"
#include "a11y/os_ui_tree_provider.h"
#include "a11y/win/uia_reader.h"
#include "a11y/win/uia_script.h"
#include "test_runner.h"
#include "win_test_util.h"

using namespace brv;
using namespace std::chrono_literals;

namespace {

// One group of cases starts the test executable again as "--child" plus a mode name and checks the
// exit code, captured text or error kind that run_child_process gives back. A second group has the
// accessibility reader start the same executable in place of powershell, with the case to act out
// named in an environment variable that the child inherits. Several cases bound the elapsed time
// at 15 seconds, half of the sleeper's 30, so a run that waits for the sleeper fails.
ChildProcessRequest child(std::vector<std::string> args, std::chrono::milliseconds timeout = 20000ms) {
  ChildProcessRequest r;
  r.program = wintest::self_path();
  r.args = {"--child"};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.timeout = timeout;
  return r;
}

}  // namespace

WIN_TEST(child_arguments_survive_windows_quoting) {
  // A Windows process receives one command line, so quotes and backslashes must be escaped for the
  // child to split it back: a trailing backslash in a quoted argument has to be doubled, or it
  // would escape the closing quote.
  const std::vector<std::string> tricky = {"", "two words", "quote\"inside", "trailing\\", "\\\\server\\share\\",
                                           "tab\there", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "a\\\\\"b"};
  std::vector<std::string> args = {"echo"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  auto run = run_child_process(child(args));
  WIN_ASSERT(run.ok());
  std::string expected;
  for (const std::string& a : tricky) expected += "[" + a + "]\n";
  WIN_EXPECT_EQ(run->stdout_text, expected);
  WIN_EXPECT_EQ(run->exit_code, 0);
}

WIN_TEST(child_reader_arguments_arrive_intact) {
  ChildProcessRequest r;
  r.program = wintest::self_path();
  r.args = uia_reader_arguments();
  auto run = run_child_process(r);
  WIN_ASSERT(run.ok());
  WIN_EXPECT_EQ(run->stdout_text, std::string("{\"args\":\"ok\"}"));
}

WIN_TEST(child_exit_code_and_both_streams) {
  auto run = run_child_process(child({"exit7"}));
  WIN_ASSERT(run.ok());
  WIN_EXPECT_EQ(run->exit_code, 7);
  WIN_EXPECT_EQ(run->stdout_text, std::string("out"));
  WIN_EXPECT_EQ(run->stderr_text, std::string("err"));
}

WIN_TEST(child_stderr_flood_is_drained_and_capped) {
  ChildProcessRequest r = child({"flood-stderr"});
  // The child writes 1 MiB to stderr before its ok. Reading must go on past the 1000 kept bytes,
  // or the full pipe would block the child and ok would never come.
  r.max_stderr_bytes = 1000;
  auto run = run_child_process(r);
  WIN_ASSERT(run.ok());
  WIN_EXPECT_EQ(run->stdout_text, std::string("ok"));
  WIN_EXPECT_EQ(run->stderr_text.size(), 1000u);
}

WIN_TEST(child_time_out_kills_it) {
  const ULONGLONG t0 = GetTickCount64();
  auto run = run_child_process(child({"sleep"}, 300ms));
  WIN_ASSERT(!run.ok());
  WIN_EXPECT(run.error().is(ErrorKind::kTimeout));
  WIN_EXPECT(GetTickCount64() - t0 < 15000);
}

WIN_TEST(child_too_much_stdout_fails) {
  ChildProcessRequest r = child({"flood-stdout"});
  r.max_stdout_bytes = 4096;
  const ULONGLONG t0 = GetTickCount64();
  // The child sleeps after writing its 2 MiB, so a prompt error shows that passing 4096 bytes ends
  // the run without waiting for the exit.
  auto run = run_child_process(r);
  WIN_ASSERT(!run.ok());
  WIN_EXPECT(run.error().is(ErrorKind::kTooLarge));
  WIN_EXPECT(GetTickCount64() - t0 < 15000);
}

WIN_TEST(child_leftover_grandchild_does_not_hold_the_result) {
  const ULONGLONG t0 = GetTickCount64();
  // The sleeping grandchild keeps the stdout pipe open after its parent exits, so the result
  // cannot depend on reaching end of file.
  auto run = run_child_process(child({"spawn-sleeper"}));
  WIN_ASSERT(run.ok());
  WIN_EXPECT_EQ(run->stdout_text, std::string("parent-done"));
  WIN_EXPECT(GetTickCount64() - t0 < 15000);
}

WIN_TEST(child_missing_program_fails_without_path_lookup) {
  ChildProcessRequest r;
  r.program = "C:\\no\\such\\powershell.exe";
  auto run = run_child_process(r);
  WIN_ASSERT(!run.ok());
  WIN_EXPECT(run.error().is(ErrorKind::kIo));
  r.program = "cmd.exe";  // a bare name is not looked up
  WIN_EXPECT(!run_child_process(r).ok());
}

WIN_TEST(powershell_path_is_under_the_system_folder) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  const std::string expected = wintest::narrow(std::wstring(dir, n)) + "\\WindowsPowerShell\\v1.0\\powershell.exe";
  WIN_EXPECT_EQ(default_powershell_path(), expected);
}

namespace {

// The powershell stand-in mode of this executable prints the case named by this variable.
UiTree read_stand_in_case(const wchar_t* name, std::chrono::milliseconds timeout = 20000ms) {
  SetEnvironmentVariableW(L"BRV_STAND_IN_CASE", name);
  UiaReaderOptions options;
  options.program = wintest::self_path();
  options.timeout = timeout;
  options.now_us = [] { return uint64_t{77}; };
  const UiTree tree = (*make_uia_reader_provider(options))(1920, 1080);
  // Cleared again so that a later child, such as the one of the argument check, does not act out
  // this case.
  SetEnvironmentVariableW(L"BRV_STAND_IN_CASE", nullptr);
  return tree;
}

}  // namespace

WIN_TEST(uia_reader_reads_a_non_ascii_password_field_end_to_end) {
  const UiTree t = read_stand_in_case(L"password");
  const std::string name = "Mot de passe \xC3\xA9\xE6\x97\xA5";
  WIN_EXPECT(t.active_window == std::optional<std::string>(name));
  WIN_ASSERT(t.nodes.size() == 1);
  WIN_EXPECT_EQ(t.nodes[0].name, name);
  WIN_EXPECT(t.nodes[0].is_password);
  WIN_EXPECT(!t.nodes[0].value.has_value());
  WIN_EXPECT(t.password_field_focused);
  WIN_EXPECT_EQ(t.source, std::string("windows-uia"));
  WIN_EXPECT_EQ(t.captured_us, 77u);
}

WIN_TEST(uia_reader_failures_give_an_empty_tree) {
  // exit1 prints well-formed JSON that names an active window, so the exit code alone must discard
  // it; sleep outlasts the one-second limit.
  for (const wchar_t* name : {L"garbage", L"exit1", L"sleep"}) {
    const UiTree t = read_stand_in_case(name, 1000ms);
    WIN_EXPECT(t.nodes.empty());
    WIN_EXPECT(!t.active_window.has_value());
    WIN_EXPECT(!t.password_field_focused);
  }
}

WIN_TEST(os_provider_reads_through_the_system_powershell) {
  // Wine has no working PowerShell: whatever the system folder holds, the reader ends with a tree
  // without nodes, and within its time bound.
  const ULONGLONG t0 = GetTickCount64();
  const UiTree t = (*make_os_ui_tree_provider())(640, 480);
  WIN_EXPECT(t.nodes.empty());
  WIN_EXPECT(!t.password_field_focused);
  WIN_EXPECT_EQ(t.source, std::string("windows-uia"));
  WIN_EXPECT_EQ(t.screen_width, 640u);
  WIN_EXPECT(GetTickCount64() - t0 < 15000);
}
