// The Windows backends' test executable. Run without arguments it runs every case (an argument filters
// by name). It also serves as the child program of the process-runner cases: "--child MODE ...", and,
// when started with the accessibility reader's arguments, as a stand-in for powershell that checks them.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "a11y/win/uia_script.h"
#include "test_runner.h"
#include "win_test_util.h"

namespace {

void write_all(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr)) return;
    done += wrote;
  }
}

int child_main(const std::vector<std::string>& args) {
  const std::string mode = args.size() > 2 ? args[2] : "";
  if (mode == "echo") {
    for (size_t i = 3; i < args.size(); ++i) write_all(STD_OUTPUT_HANDLE, "[" + args[i] + "]\n");
    return 0;
  }
  if (mode == "exit7") {
    write_all(STD_OUTPUT_HANDLE, "out");
    write_all(STD_ERROR_HANDLE, "err");
    return 7;
  }
  if (mode == "sleep") {
    Sleep(30000);
    return 0;
  }
  if (mode == "flood-stderr") {
    write_all(STD_ERROR_HANDLE, std::string(1 << 20, 'e'));
    write_all(STD_OUTPUT_HANDLE, "ok");
    return 0;
  }
  if (mode == "flood-stdout") {
    write_all(STD_OUTPUT_HANDLE, std::string(2 << 20, ' '));
    Sleep(30000);
    return 0;
  }
  if (mode == "spawn-sleeper") {
    // Leaves a grandchild behind that holds our stdout open.
    std::wstring cmd = L"\"" + brv::wintest::self_path_w() + L"\" --child sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    write_all(STD_OUTPUT_HANDLE, "parent-done");
    return 0;
  }
  return 99;
}

// Stands in for powershell: with BRV_STAND_IN_CASE set it acts out that case of the reader's output;
// otherwise it reports whether it received exactly the reader's arguments.
int powershell_stand_in_main(const std::vector<std::string>& args) {
  const std::vector<std::string> expected = brv::uia_reader_arguments();
  const bool same = args.size() == expected.size() + 1 &&
                    std::equal(expected.begin(), expected.end(), args.begin() + 1);
  wchar_t buf[64];
  const DWORD n = GetEnvironmentVariableW(L"BRV_STAND_IN_CASE", buf, 64);
  const std::wstring which = n > 0 && n < 64 ? std::wstring(buf, n) : std::wstring();
  if (which.empty()) {
    write_all(STD_OUTPUT_HANDLE, same ? "{\"args\":\"ok\"}" : "{\"args\":\"mismatch\"}");
    return 0;
  }
  if (!same) return 2;
  if (which == L"password") {
    write_all(STD_OUTPUT_HANDLE,
              "{\"active_window\":\"Mot de passe \xC3\xA9\xE6\x97\xA5\",\"nodes\":[{\"role\":\"ControlType.Edit\","
              "\"name\":\"Mot de passe \xC3\xA9\xE6\x97\xA5\",\"value\":\"hunter2\",\"x\":1,\"y\":2,\"w\":3,\"h\":4,"
              "\"focused\":true,\"is_password\":false}]}\r\n");
    return 0;
  }
  if (which == L"garbage") {
    write_all(STD_OUTPUT_HANDLE, "Add-Type : not json {");
    return 0;
  }
  if (which == L"exit1") {
    write_all(STD_OUTPUT_HANDLE, "{\"active_window\":\"Search\",\"nodes\":[]}");
    return 1;
  }
  if (which == L"sleep") Sleep(30000);
  return 3;
}

}  // namespace

int main() {
  const std::vector<std::string> args = brv::wintest::command_line_args();
  if (args.size() > 1 && args[1] == "--child") return child_main(args);
  if (args.size() > 1 && args[1] == "-NoProfile") return powershell_stand_in_main(args);
  return brv::wintest::run_all(args.size() > 1 ? args[1] : "");
}
