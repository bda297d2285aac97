// Helpers of the Windows test executable: its own path and arguments, text conversion, message pumping
// and a solid-colour test window that records the input it receives.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brv::wintest {

// Gives the tests their executable's path and arguments in UTF-8, and a window that shows which
// input arrived. Input messages wait in the thread's queue until pump_until dispatches them to
// TestWindow::proc, which adds them to the window's public records; tests read these during or
// after pump_until, on the thread that created the window. The records grow until a test clears
// them. narrow converts in two passes, the first to learn the length, and returns early on empty
// text, for which the conversion call would fail.
inline std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), len, nullptr, nullptr);
  return out;
}

inline std::wstring self_path_w() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

inline std::string self_path() { return narrow(self_path_w()); }

// The arguments as Windows splits them (CommandLineToArgvW), in UTF-8.
inline std::vector<std::string> command_line_args() {
  int argc = 0;
  // Starting from the wide command line keeps characters that the narrow argv of main could lose
  // in the ANSI code page.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i]));
  // The array and its strings are one allocation, so a single call frees them, after the strings
  // have been copied.
  LocalFree(argv);
  return out;
}

// Dispatches window messages until done() holds or the time runs out; returns done().
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  while (true) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Makes WM_CHAR messages out of key presses; without it the window's chars would stay empty.
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Tested after the queue is drained and before the deadline, so the condition is checked at
    // least once even with a limit of zero.
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(10);
  }
}

// A borderless top-most window of one colour that records clicks, wheel deltas and characters.
class TestWindow {
 public:
  TestWindow(int x, int y, int w, int h, COLORREF colour) : x_(x), y_(y), w_(w), h_(h) {
    brush_ = CreateSolidBrush(colour);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &TestWindow::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"BrvWinTestWindow";
    wc.hbrBackground = brush_;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"brv test", WS_POPUP | WS_VISIBLE, x, y, w, h,
                            nullptr, nullptr, wc.hInstance, this);
    // Messages sent while CreateWindowExW runs come before this pointer is set; proc then finds
    // null and leaves them to DefWindowProcW.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
  }
  ~TestWindow() {
    // The window goes first because a class with a live window cannot be unregistered. The class
    // must go too, or the next TestWindow could not register the same name with its own colour.
    DestroyWindow(hwnd_);
    UnregisterClassW(L"BrvWinTestWindow", GetModuleHandleW(nullptr));
    DeleteObject(brush_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  int center_x() const { return x_ + w_ / 2; }
  int center_y() const { return y_ + h_ / 2; }

  int left_downs = 0, left_ups = 0;
  POINT last_down{}, last_up{};  // client coordinates
  int wheel_total = 0, hwheel_total = 0;
  std::wstring chars;
  std::vector<std::pair<WPARAM, bool>> key_downs;  // virtual key, extended flag

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      switch (msg) {
        case WM_LBUTTONDOWN:
          ++self->left_downs;
          // The cast to short keeps the sign: a point one pixel left of the client area reads as
          // -1, not 65535.
          self->last_down = POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
          break;
        case WM_LBUTTONUP:
          ++self->left_ups;
          self->last_up = POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
          break;
        case WM_KEYDOWN: self->key_downs.emplace_back(wp, (lp & (1 << 24)) != 0); break;
        case WM_MOUSEWHEEL: self->wheel_total += GET_WHEEL_DELTA_WPARAM(wp); return 0;
        case WM_MOUSEHWHEEL: self->hwheel_total += GET_WHEEL_DELTA_WPARAM(wp); return 0;
        case WM_CHAR: self->chars += static_cast<wchar_t>(wp); return 0;
        default: break;
      }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  int x_, y_, w_, h_;
  HBRUSH brush_ = nullptr;
  HWND hwnd_ = nullptr;
};

}  // namespace brv::wintest
