// Win32 child runner: CreateProcessW (no PATH lookup: the program is passed as the application name)
// inside a job object, one thread per pipe draining it, and a bounded wait on the process.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "a11y/child_process.h"
#include "a11y/win/windows_command_line.h"

namespace brv {
namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

Error win_error(const std::string& step) {
  return Error("system error " + std::to_string(GetLastError()), ErrorKind::kIo).context(step);
}

// Drains one pipe into sink (up to cap bytes kept). When fail_over_cap is set, more than cap bytes
// sets overflow and kills the job so the wait ends at once.
void drain_pipe(HANDLE pipe, std::string* sink, size_t cap, bool fail_over_cap, std::atomic<bool>* overflow,
                HANDLE job) {
  char buf[16384];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
    if (fail_over_cap && sink->size() + got > cap) {
      overflow->store(true);
      TerminateJobObject(job, 1);
      continue;  // keep reading until the pipe breaks
    }
    if (sink->size() < cap) sink->append(buf, std::min<size_t>(got, cap - sink->size()));
  }
}

}  // namespace

Result<ChildProcessOutput> run_child_process(const ChildProcessRequest& request) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(request.timeout.count());

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write;
  if (!CreatePipe(out_read.out(), out_write.out(), &inherit, 0) ||
      !CreatePipe(err_read.out(), err_write.out(), &inherit, 0)) {
    return win_error("create pipe");
  }
  SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
  if (!null_in.get()) return win_error("open NUL");

  // Kill-on-close job: a time-out ends the child and everything it started.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.get()) return win_error("create job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  // Only the three standard handles are inherited, even if other threads create inheritable handles.
  HANDLE inherited[3] = {null_in.get(), out_write.get(), err_write.get()};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::string attr_storage(attr_size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
  bool have_attrs = attr_size > 0 && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                              sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = have_attrs ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out_write.get();
  si.StartupInfo.hStdError = err_write.get();
  si.lpAttributeList = have_attrs ? attrs : nullptr;

  const std::wstring application = widen(request.program);
  std::wstring command_line = widen(build_windows_command_line(request.program, request.args));
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                      (have_attrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                      nullptr, nullptr, &si.StartupInfo, &pi);
  if (have_attrs) DeleteProcThreadAttributeList(attrs);
  if (!started) return win_error("start " + request.program);
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const Error e = win_error("assign child to job object");
    TerminateProcess(process.get(), 1);
    return e;
  }
  ResumeThread(thread.get());
  null_in.reset();
  out_write.reset();
  err_write.reset();

  ChildProcessOutput result;
  std::atomic<bool> overflow{false};
  std::thread out_reader(drain_pipe, out_read.get(), &result.stdout_text, request.max_stdout_bytes, true,
                         &overflow, job.get());
  std::thread err_reader(drain_pipe, err_read.get(), &result.stderr_text, request.max_stderr_bytes, false,
                         &overflow, job.get());

  const ULONGLONG now = GetTickCount64();
  const DWORD wait_ms = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  const DWORD waited = WaitForSingleObject(process.get(), wait_ms);
  // Whatever happened, end the job: a finished child's background processes must not hold the pipes
  // (the readers then see the pipes break once the buffered output is read).
  TerminateJobObject(job.get(), 1);
  out_reader.join();
  err_reader.join();

  if (waited != WAIT_OBJECT_0) return Error("child process did not finish in time", ErrorKind::kTimeout);
  if (overflow.load()) return Error("child process wrote too much output", ErrorKind::kTooLarge);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return win_error("read child exit code");
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace brv
