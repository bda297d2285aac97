// The Win32 clipboard: CF_UNICODETEXT read and written through a fresh open per call. Opening waits
// briefly while another program holds the clipboard open.
#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <thread>

#include "clipboard/clipboard.h"

namespace brv {
namespace {

// Holds the clipboard open for one call. A write needs an owner window (with none, SetClipboardData
// fails after EmptyClipboard), so the call makes a message-only window for its duration.
class OpenClipboardScope {
 public:
  explicit OpenClipboardScope(bool need_owner) {
    if (need_owner) {
      owner_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      if (!owner_) return;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (OpenClipboard(owner_)) {
        open_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~OpenClipboardScope() {
    if (open_) CloseClipboard();
    if (owner_) DestroyWindow(owner_);
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  bool is_open() const { return open_; }

 private:
  HWND owner_ = nullptr;
  bool open_ = false;
};

Error win_error(const char* what) {
  return Error(std::string(what) + " failed (system error " + std::to_string(GetLastError()) + ")",
               ErrorKind::kIo);
}

class WinClipboard : public Clipboard {
 public:
  std::optional<std::string> read_text() override {
    OpenClipboardScope scope(false);
    if (!scope.is_open() || !IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return std::nullopt;
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (!text) return std::nullopt;
    // The text ends at its terminator or at the end of its memory block, whichever comes first.
    const size_t units = wcsnlen(text, GlobalSize(data) / sizeof(wchar_t));
    std::optional<std::string> out;
    if (units == 0) {
      out = std::string();
    } else if (units <= kMaxClipboardBytes) {
      const int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
      if (len > 0 && static_cast<size_t>(len) <= kMaxClipboardBytes) {
        std::string utf8(static_cast<size_t>(len), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), utf8.data(), len, nullptr, nullptr);
        out = std::move(utf8);
      }
    }
    GlobalUnlock(data);
    return out;
  }

  Status write_text(const std::string& text) override {
    if (text.size() > kMaxClipboardBytes) return Error("clipboard text is too large", ErrorKind::kTooLarge);
    int units = 0;
    if (!text.empty()) {
      units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
      if (units <= 0) return win_error("MultiByteToWideChar");
    }
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (static_cast<size_t>(units) + 1) * sizeof(wchar_t));
    if (!memory) return win_error("GlobalAlloc");
    auto* dst = static_cast<wchar_t*>(GlobalLock(memory));
    if (!dst) {
      GlobalFree(memory);
      return win_error("GlobalLock");
    }
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), dst, units);
    dst[units] = L'\0';
    GlobalUnlock(memory);

    OpenClipboardScope scope(true);
    if (!scope.is_open()) {
      GlobalFree(memory);
      return win_error("OpenClipboard");
    }
    if (!EmptyClipboard()) {
      GlobalFree(memory);
      return win_error("EmptyClipboard");
    }
    // On success the clipboard owns the memory.
    if (!SetClipboardData(CF_UNICODETEXT, memory)) {
      GlobalFree(memory);
      return win_error("SetClipboardData");
    }
    return ok_status();
  }
};

}  // namespace

std::unique_ptr<Clipboard> Clipboard::Create() { return std::make_unique<WinClipboard>(); }

}  // namespace brv
