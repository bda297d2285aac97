// Windows screen capture: displays from EnumDisplayMonitors, pixels through GDI (BitBlt from the
// screen into a top-down 32-bit DIB section, then BGRA -> RGBA).
#include <windows.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/bgrx_to_rgba.h"
#include "capture/screen_capture_facility.h"

namespace brv {
namespace {

// Converts in two passes, first asking for the length, which includes the terminator. "AB" gives
// 3, so the string gets 2 characters and the second pass writes its terminator onto the string's
// own. A length of 0 (failure) or 1 (empty input) gives an empty string.
std::string narrow(const wchar_t* w) {
  const int len = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (len <= 1) return {};
  std::string out(static_cast<size_t>(len - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), len, nullptr, nullptr);
  return out;
}

Error win_error(const char* what) {
  return Error(std::string(what) + " failed (system error " + std::to_string(GetLastError()) + ")",
               ErrorKind::kIo);
}

// Called by EnumDisplayMonitors before that function returns; out carries the address of the
// caller's vector. Returning TRUE keeps the enumeration going.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  reinterpret_cast<std::vector<HMONITOR>*>(out)->push_back(monitor);
  return TRUE;
}

// Monitor coordinates and sizes in physical pixels, whatever the display scaling.
void become_dpi_aware() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  // The function is looked up at run time because older Windows versions lack it; if it is absent
  // or refuses, the older system-wide call below is used. GetModuleHandleW adds no reference, so
  // nothing has to be released.
  if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
    auto set_context = reinterpret_cast<SetContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set_context && set_context(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) return;
  }
  SetProcessDPIAware();
}

std::optional<float> monitor_scale(HMONITOR monitor) {
  UINT dpi_x = 0, dpi_y = 0;
  if (GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) != S_OK || dpi_x == 0) return std::nullopt;
  // 96 DPI is a scale of 100%, so 144 DPI gives 1.5.
  return static_cast<float>(dpi_x) / 96.0f;
}

class GdiCaptureFacility : public ScreenCaptureFacility {
 public:
  Result<std::vector<DisplayEntry>> list_displays() override {
    std::vector<HMONITOR> handles;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&handles))) {
      return win_error("EnumDisplayMonitors");
    }
    std::vector<DisplayEntry> displays;
    for (HMONITOR h : handles) {
      DisplayEntry d;
      d.handle = reinterpret_cast<uintptr_t>(h);
      // The id keeps only the low 32 bits of the handle. Capturing uses the full value in
      // d.handle.
      d.id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
      MONITORINFOEXW info{};
      info.cbSize = sizeof info;
      // If this query fails, the display is still listed with its id, handle and perhaps a scale;
      // the other fields stay empty for the caller's fallbacks.
      if (GetMonitorInfoW(h, &info)) {
        const RECT& r = info.rcMonitor;
        d.x = r.left;
        d.y = r.top;
        // Only a positive difference is stored, since a negative one would become a huge number in
        // the unsigned cast.
        if (r.right > r.left) d.width = static_cast<uint32_t>(r.right - r.left);
        if (r.bottom > r.top) d.height = static_cast<uint32_t>(r.bottom - r.top);
        d.is_primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        if (info.szDevice[0]) d.device_name = narrow(info.szDevice);
        DISPLAY_DEVICEW device{};
        device.cb = sizeof device;
        // Index 0 asks for the first monitor attached to this adapter output. Its description
        // becomes the preferred name, with the device name kept as fallback.
        if (EnumDisplayDevicesW(info.szDevice, 0, &device, 0) && device.DeviceString[0]) {
          d.name = narrow(device.DeviceString);
        }
      }
      d.scale_factor = monitor_scale(h);
      displays.push_back(std::move(d));
    }
    return displays;
  }

  Result<VideoFrame> capture_display(const DisplayEntry& display) override {
    // Take the display's current rectangle; the listed one may be stale.
    int32_t x = display.x.value_or(0), y = display.y.value_or(0);
    uint32_t w = display.width.value_or(0), h = display.height.value_or(0);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // If the handle is no longer valid the listed values stay in use, and a size missing there is
    // 0 and is rejected below.
    if (GetMonitorInfoW(reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(display.handle)), &info)) {
      x = info.rcMonitor.left;
      y = info.rcMonitor.top;
      w = static_cast<uint32_t>(std::max<LONG>(0, info.rcMonitor.right - info.rcMonitor.left));
      h = static_cast<uint32_t>(std::max<LONG>(0, info.rcMonitor.bottom - info.rcMonitor.top));
    }
    if (w == 0 || h == 0) return Error("display has no size", ErrorKind::kIo);
    return capture_rect(x, y, w, h);
  }

  ~GdiCaptureFacility() override { release_surface(); }

 private:
  // The memory DC and DIB section are kept between captures of the same size (a capture source is
  // used by one thread at a time, under its mutex).
  Status ensure_surface(HDC screen, uint32_t w, uint32_t h) {
    // Any change of width or height rebuilds the surface, because the DIB section has a fixed
    // size.
    if (memory_ && bitmap_ && w == surface_w_ && h == surface_h_) return ok_status();
    release_surface();
    memory_ = CreateCompatibleDC(screen);
    if (!memory_) return win_error("CreateCompatibleDC");
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = static_cast<LONG>(w);
    // With a negative height, such as -1080, the first row in memory is the top of the picture, so
    // the rows need no flipping afterwards.
    bmi.bmiHeader.biHeight = -static_cast<LONG>(h);  // top-down rows
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    // bits_ receives the address of pixel memory that belongs to the bitmap; it is valid until the
    // bitmap is deleted.
    bitmap_ = CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (!bitmap_ || !bits_) {
      // The error is built before the cleanup, whose own calls could replace the system error code
      // it reads.
      Error e = win_error("CreateDIBSection");
      release_surface();
      return e;
    }
    // The object that was selected before is kept, because it has to go back before the bitmap can
    // be deleted.
    old_object_ = SelectObject(memory_, bitmap_);
    surface_w_ = w;
    surface_h_ = h;
    return ok_status();
  }

  void release_surface() {
    // A bitmap cannot be deleted while it is selected into a DC, so the old object is restored
    // first. Each step checks its handle, which lets this run on a half-built surface or twice in
    // a row.
    if (memory_ && old_object_) SelectObject(memory_, old_object_);
    if (bitmap_) DeleteObject(bitmap_);
    if (memory_) DeleteDC(memory_);
    memory_ = nullptr;
    bitmap_ = nullptr;
    old_object_ = nullptr;
    bits_ = nullptr;
    surface_w_ = surface_h_ = 0;
  }

  Result<VideoFrame> capture_rect(int32_t x, int32_t y, uint32_t w, uint32_t h) {
    HDC screen = GetDC(nullptr);
    if (!screen) return win_error("GetDC");
    Status surface = ensure_surface(screen, w, h);
    if (!surface.ok()) {
      ReleaseDC(nullptr, screen);
      return std::move(surface).error();
    }
    // x and y are desktop coordinates and are negative for a monitor left of or above the primary.
    // CAPTUREBLT includes layered windows in the copy.
    const BOOL copied =
        BitBlt(memory_, 0, 0, static_cast<int>(w), static_cast<int>(h), screen, x, y, SRCCOPY | CAPTUREBLT);
    ReleaseDC(nullptr, screen);
    if (!copied) return win_error("BitBlt");
    // GDI may batch drawing calls, so the copy must be flushed before the pixels are read directly
    // through bits_.
    GdiFlush();
    VideoFrame frame;
    frame.width = w;
    frame.height = h;
    const size_t count = static_cast<size_t>(w) * h;
    frame.rgba.resize(count * 4);
    // Rows of 32-bit pixels need no padding, so the stride is exactly w * 4: 7680 bytes at width
    // 1920.
    bgrx_to_rgba(static_cast<const uint8_t*>(bits_), size_t{w} * 4, w, h, frame.rgba.data());
    return frame;
  }

  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_object_ = nullptr;
  void* bits_ = nullptr;
  uint32_t surface_w_ = 0, surface_h_ = 0;
};

}  // namespace

Result<std::unique_ptr<ScreenCaptureFacility>> ScreenCaptureFacility::Create() {
  // Done before the facility can list anything, so its first rectangles are already in physical
  // pixels.
  become_dpi_aware();
  return std::unique_ptr<ScreenCaptureFacility>(std::make_unique<GdiCaptureFacility>());
}

}  // namespace brv
