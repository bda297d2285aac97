// Windows input through SendInput: absolute pointer moves over the virtual desktop, buttons, wheel
// notches, keys by virtual key (extended where the key needs it) and text as Unicode key events.
#include <windows.h>

#include <string>
#include <vector>

#include "input/input_facility.h"
#include "input/win/send_input_mapping.h"

namespace brv {
namespace {

// Submits the whole array in one call. SendInput returns how many events it inserted, so a smaller
// count becomes a kIo error; events counted as delivered are not taken back. An empty list
// succeeds without a call.
Status send(std::vector<INPUT>& inputs) {
  if (inputs.empty()) return ok_status();
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size()) {
    return Error("SendInput delivered " + std::to_string(sent) + " of " + std::to_string(inputs.size()) +
                     " events (system error " + std::to_string(GetLastError()) + ")",
                 ErrorKind::kIo);
  }
  return ok_status();
}

// The data argument carries the wheel amount and stays 0 for moves and buttons.
INPUT mouse_input(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

INPUT virtual_key_input(VirtualKey key, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = key.vk;
  // The scan code goes along with the virtual key for programs that read scan codes instead.
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key.vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = (key.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  return in;
}

// wVk stays 0, as KEYEVENTF_UNICODE requires; the UTF-16 unit travels in wScan.
INPUT unicode_input(uint16_t unit, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = unit;
  in.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
  return in;
}

DWORD button_flag(MouseBtn button, bool down) {
  switch (button) {
    case MouseBtn::kLeft: return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    case MouseBtn::kRight: return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
    case MouseBtn::kMiddle: return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
  }
  return 0;
}

// Appends the key events of a character: its key in the current layout when one produces it,
// otherwise the character itself as Unicode input.
void append_char_key(std::vector<INPUT>& out, char32_t c, bool down) {
  if (c <= 0xFFFF) {
    // The low byte of the result is the virtual key and the high byte the shift state; -1 means
    // the layout has no key for the character. Just the low byte is used, so modifiers must come
    // as key events of their own.
    const SHORT scan = VkKeyScanW(static_cast<WCHAR>(c));
    if (scan != -1 && LOBYTE(scan) != 0xFF) {
      out.push_back(virtual_key_input(VirtualKey{LOBYTE(scan), false}, down));
      return;
    }
    out.push_back(unicode_input(static_cast<uint16_t>(c), down));
    return;
  }
  // Above U+FFFF the character is split into a surrogate pair: U+1F600 leaves 0xF600, which gives
  // 0xD83D and 0xDE00.
  const char32_t v = c - 0x10000;
  out.push_back(unicode_input(static_cast<uint16_t>(0xD800 + (v >> 10)), down));
  out.push_back(unicode_input(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)), down));
}

class SendInputFacility : public InputFacility {
 public:
  Status move_abs(int32_t x, int32_t y) override {
    // Read on every move, so a changed monitor layout takes effect at once. The origin can be
    // negative when a monitor lies left of or above the primary one.
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // Without MOUSEEVENTF_VIRTUALDESK the coordinates would span just the primary monitor.
    std::vector<INPUT> in = {mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK,
                                         absolute_mouse_coordinate(x, vx, vw),
                                         absolute_mouse_coordinate(y, vy, vh))};
    return send(in);
  }

  Status button(MouseBtn button, bool down) override {
    std::vector<INPUT> in = {mouse_input(button_flag(button, down))};
    return send(in);
  }

  Status click(MouseBtn button) override {
    // Both events go in one SendInput call, so no other input can come between press and release.
    std::vector<INPUT> in = {mouse_input(button_flag(button, true)), mouse_input(button_flag(button, false))};
    return send(in);
  }

  Status key(const OsKey& key, bool down) override {
    std::vector<INPUT> in;
    // Named keys have a fixed virtual key; nullopt means a character, which is looked up in the
    // current layout.
    if (const auto vk = named_virtual_key(key)) {
      in.push_back(virtual_key_input(*vk, down));
    } else {
      append_char_key(in, key.ch, down);
    }
    return send(in);
  }

  Status text(const std::string& utf8) override {
    // Sent in batches, so long texts do not build one huge event array.
    constexpr size_t kBatch = 512;
    std::vector<INPUT> in;
    // Each step adds two events and the size is checked after each step, so the array does not
    // outgrow this reservation.
    in.reserve(kBatch + 2);
    for (const TypingStep& step : plan_typing(utf8)) {
      for (bool down : {true, false}) {
        in.push_back(step.is_virtual_key ? virtual_key_input(VirtualKey{step.code, false}, down)
                                         : unicode_input(step.code, down));
      }
      // Checked after a full press and release, so no key is left down between batches. If a later
      // batch fails, the text of earlier ones has already been sent.
      if (in.size() >= kBatch) {
        BRV_CHECK(send(in));
        in.clear();
      }
    }
    return send(in);
  }

  Status wheel(WheelAxis axis, int32_t steps) override {
    const DWORD flag = axis == WheelAxis::kVertical ? MOUSEEVENTF_WHEEL : MOUSEEVENTF_HWHEEL;
    // The signed delta is passed as its unsigned bit pattern: 3 vertical steps give -360, sent as
    // 4294966936.
    std::vector<INPUT> in = {mouse_input(flag, 0, 0, static_cast<DWORD>(wheel_delta(axis, steps)))};
    return send(in);
  }
};

}  // namespace

Result<std::unique_ptr<InputFacility>> InputFacility::Create() {
  return std::unique_ptr<InputFacility>(std::make_unique<SendInputFacility>());
}

}  // namespace brv
