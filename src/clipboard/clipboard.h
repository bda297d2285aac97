// The host's clipboard text and its system information.
//
// Clipboard: the platform's clipboard (x11/, win/) or an in-memory one for tests. Calls block the
// calling thread (run them on the blocking pool). On X11 a write hands the text to a background owner
// thread that serves other clients until one of them takes the selection; reads never touch it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "protocol/records.h"

namespace brv {

// Clipboard texts above this size read as absent (matches the control-stream frame limit).
inline constexpr size_t kMaxClipboardBytes = 4'000'000;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The platform's clipboard. Never fails: a clipboard that cannot be reached reads as absent and
  // fails every write. Keep one for as long as the host runs: on X11 the text of the last write is
  // served by this object and disappears with it (unless a clipboard manager copied it).
  static std::unique_ptr<Clipboard> Create();

  // The clipboard's Unicode text as UTF-8; absent on any failure, when it holds no text or when the
  // text is larger than kMaxClipboardBytes. Bounded in time.
  virtual std::optional<std::string> read_text() = 0;
  virtual Status write_text(const std::string& text) = 0;
};

// Absent without touching the clipboard when not allowed.
std::optional<std::string> read_clipboard_text(Clipboard& clipboard, bool allowed);
Status write_clipboard_text(Clipboard& clipboard, const std::string& text);

// The operating system and processor architecture this program is built for.
const char* build_os_name();    // "windows", "linux"
const char* build_arch_name();  // "x86_64", "aarch64", ...

SysInfo build_sys_info(std::string host_label, std::vector<MonitorInfo> monitors);

// A clipboard in memory, for tests and for hosts without a system clipboard.
class MemoryClipboard : public Clipboard {
 public:
  std::optional<std::string> read_text() override;
  Status write_text(const std::string& text) override;

 private:
  std::mutex mu_;
  std::optional<std::string> text_;
};

}  // namespace brv
