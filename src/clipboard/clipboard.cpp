/*
 * Gates clipboard reads on a caller's flag, fills the system information record from build-time
 * platform names and the caller's values, and implements an in-memory clipboard whose reads and
 * writes share one mutex.
 */
#include "clipboard/clipboard.h"

#include <utility>

namespace brv {

std::optional<std::string> read_clipboard_text(Clipboard& clipboard, bool allowed) {
  if (!allowed) return std::nullopt;
  return clipboard.read_text();
}

Status write_clipboard_text(Clipboard& clipboard, const std::string& text) { return clipboard.write_text(text); }

// Chosen by the preprocessor, so it names the build target, not the machine found at run time.
const char* build_os_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* build_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

SysInfo build_sys_info(std::string host_label, std::vector<MonitorInfo> monitors) {
  SysInfo info;
  info.os = build_os_name();
  info.arch = build_arch_name();
  info.brivantale_version = kBrivantaleVersion;
  info.host_label = std::move(host_label);
  info.monitors = std::move(monitors);
  return info;
}

std::optional<std::string> MemoryClipboard::read_text() {
  std::lock_guard<std::mutex> lock(mu_);
  // The limit is applied on reading, not on writing: a text of 4,000,001 bytes is stored with
  // success and replaces the previous one, yet reads as absent.
  if (text_ && text_->size() > kMaxClipboardBytes) return std::nullopt;
  return text_;
}

Status MemoryClipboard::write_text(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  text_ = text;
  return {};
}

}  // namespace brv
