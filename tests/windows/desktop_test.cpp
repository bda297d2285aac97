// GDI capture and SendInput against a window of this process on the real (wine) desktop.
#include <windows.h>

#include <memory>

#include "capture/monitor_capture_source.h"
#include "input/os_input_backend.h"
#include "test_runner.h"
#include "win_test_util.h"

using namespace brv;
using namespace brv::wintest;
using namespace std::chrono_literals;

namespace {

// The cases work on the live desktop: they read a TestWindow's colour back from a captured frame,
// or send input through OsInputBackend and watch the cursor or what the window recorded. Window
// positions are desktop coordinates, frame pixels count from the corner of target_rect, and input
// positions are fractions of that rectangle, so the cases convert between the three. Painting and
// input take effect with a delay, so results are awaited in pump_until, which also dispatches the
// window's messages. pixel_is gives false outside the frame and requires an alpha of 255.
bool pixel_is(const VideoFrame& f, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= f.width || static_cast<uint32_t>(y) >= f.height) return false;
  const uint8_t* p = &f.rgba[(static_cast<size_t>(y) * f.width + static_cast<size_t>(x)) * 4];
  return p[0] == r && p[1] == g && p[2] == b && p[3] == 255;
}

}  // namespace

WIN_TEST(gdi_capture_reads_the_pixels_of_a_window) {
  TestWindow window(300, 200, 240, 160, RGB(0x12, 0x9A, 0xE3));
  auto source = list_monitors(0);
  WIN_ASSERT(source.ok());
  const std::vector<MonitorInfo> monitors = (*source)->monitors();
  WIN_ASSERT(!monitors.empty());
  WIN_EXPECT(monitors[0].is_primary);
  WIN_EXPECT(!monitors[0].name.empty());
  WIN_EXPECT(monitors[0].scale_factor > 0.0f);

  const ScreenRect rect = (*source)->target_rect();
  WIN_EXPECT_EQ(rect.width, monitors[0].width);
  WIN_EXPECT_EQ(rect.height, monitors[0].height);
  // Desktop to frame coordinates: the window's centre is at x = 300 + 240 / 2 = 420, which on a
  // monitor starting at x = 100 is frame column 320.
  const int cx = window.center_x() - rect.x, cy = window.center_y() - rect.y;
  VideoFrame frame;
  const bool seen = pump_until(
      [&] {
        // A failed capture, or a frame taken before the window was painted, only means another
        // try. The second probe lies one pixel inside the top left corner, so together with the
        // outside probe below it pins the frame's offset.
        auto f = (*source)->capture_frame();
        if (!f.ok()) return false;
        frame = std::move(f).value();
        return pixel_is(frame, cx, cy, 0x12, 0x9A, 0xE3) && pixel_is(frame, 301 - rect.x, 201 - rect.y, 0x12, 0x9A, 0xE3);
      },
      5000ms);
  WIN_EXPECT(seen);
  WIN_EXPECT_EQ(frame.rgba.size(), static_cast<size_t>(frame.width) * frame.height * 4);
  WIN_EXPECT_EQ(frame.width, rect.width);
  WIN_EXPECT(frame.captured_us > 0);
  // Just outside the window the colour differs.
  WIN_EXPECT(!pixel_is(frame, 299 - rect.x, 199 - rect.y, 0x12, 0x9A, 0xE3));
}

WIN_TEST(send_input_moves_the_pointer_to_the_mapped_pixel) {
  auto source = list_monitors(0);
  WIN_ASSERT(source.ok());
  const ScreenRect rect = (*source)->target_rect();
  auto backend = OsInputBackend::Create();
  WIN_ASSERT(backend.ok());
  const NormPos points[] = {{0, 0}, {1, 1}, {0.5, 0.5}, {0.25, 0.75}, {0.999, 0.001}};
  for (const NormPos& p : points) {
    WIN_ASSERT((*backend)->move_to(p.x, p.y, rect).ok());
    const PixelPos want = normalized_to_pixel(p.x, p.y, rect);
    POINT got{};
    // The cursor is polled because the injected move may land after move_to returns; got lives
    // outside the lambda so that the message below can print the last position.
    const bool reached = pump_until([&] { return GetCursorPos(&got) && got.x == want.x && got.y == want.y; }, 1000ms);
    if (!reached) std::printf("  pointer at %ld,%ld, wanted %d,%d\n", got.x, got.y, want.x, want.y);
    WIN_EXPECT(reached);
  }
}

WIN_TEST(send_input_clicks_scrolls_and_types_into_a_window) {
  TestWindow window(400, 300, 300, 200, RGB(0x20, 0x80, 0x40));
  auto source = list_monitors(0);
  WIN_ASSERT(source.ok());
  const ScreenRect rect = (*source)->target_rect();
  auto backend = OsInputBackend::Create();
  WIN_ASSERT(backend.ok());
  // Dividing by width - 1 makes 0 the first pixel and 1 the last: the centre at x = 550 on a
  // 1920-pixel monitor starting at 0 becomes 550 / 1919.
  const double nx = static_cast<double>(window.center_x() - rect.x) / (rect.width - 1);
  const double ny = static_cast<double>(window.center_y() - rect.y) / (rect.height - 1);
  // The condition never holds, so this just handles messages for 200 ms and lets the new window
  // settle before input is sent.
  pump_until([] { return false; }, 200ms);

  WIN_ASSERT((*backend)->click(MouseBtn::kLeft, nx, ny, false, rect).ok());
  WIN_EXPECT(pump_until([&] { return window.left_downs == 1 && window.left_ups == 1; }, 2000ms));

  // Two steps down: Windows sees a negative delta of two notches; one step right a positive one.
  WIN_ASSERT((*backend)->scroll(1.0f, 2.0f, NormPos{nx, ny}, rect).ok());
  // A notch is 120 units. The window sums the deltas, so it does not matter whether they arrive in
  // one message or several.
  WIN_EXPECT(pump_until([&] { return window.wheel_total == -240 && window.hwheel_total == 120; }, 2000ms));

  // A drag inside the window presses at its start and releases at its end.
  const double step_x = 1.0 / (rect.width - 1), step_y = 1.0 / (rect.height - 1);
  WIN_ASSERT((*backend)->drag(nx - 40 * step_x, ny - 30 * step_y, nx + 50 * step_x, ny + 20 * step_y,
                              MouseBtn::kLeft, rect).ok());
  // The counters still include the earlier click, hence two.
  WIN_EXPECT(pump_until([&] { return window.left_downs == 2 && window.left_ups == 2; }, 2000ms));
  // Client coordinates: the centre of the 300 by 200 window is 150,100, and one step is one pixel,
  // so the drag runs from 110,70 to 200,120.
  WIN_EXPECT_EQ(window.last_down.x, 150 - 40);
  WIN_EXPECT_EQ(window.last_down.y, 100 - 30);
  WIN_EXPECT_EQ(window.last_up.x, 150 + 50);
  WIN_EXPECT_EQ(window.last_up.y, 100 + 20);

  // Keys go to the window with the focus, not to the one under the pointer as clicks do.
  SetForegroundWindow(window.hwnd());
  SetFocus(window.hwnd());
  // This key supplies the leading a of the text compared below, since chars is not cleared in
  // between.
  KeyToken a = KeyToken::character(U'a');
  WIN_ASSERT((*backend)->key(a, true).ok());
  WIN_ASSERT((*backend)->key(a, false).ok());
  // é, Z, a skipped control character, !, a line break typed as Return
  WIN_ASSERT((*backend)->type_text("\xC3\xA9Z\x01!\n").ok());
  const bool typed = pump_until([&] { return window.chars == L"a\u00E9Z!\r"; }, 2000ms);
  if (!typed) std::printf("  received %zu characters\n", window.chars.size());
  WIN_EXPECT(typed);

  // Long text goes out in several batches and arrives whole.
  window.chars.clear();
  WIN_ASSERT((*backend)->type_text(std::string(700, 'x')).ok());
  WIN_EXPECT(pump_until([&] { return window.chars == std::wstring(700, L'x'); }, 5000ms));

  // Navigation keys are sent as extended keys.
  window.key_downs.clear();
  KeyToken up = KeyToken::named(KeyToken::Kind::kUp);
  WIN_ASSERT((*backend)->key(up, true).ok());
  WIN_ASSERT((*backend)->key(up, false).ok());
  WIN_EXPECT(pump_until([&] { return !window.key_downs.empty(); }, 2000ms));
  // WIN_EXPECT does not stop the case, so emptiness is tested again before the first element is
  // read. The flag tells the arrow key from the one on the numeric keypad.
  WIN_EXPECT(!window.key_downs.empty() && window.key_downs[0] == std::make_pair(WPARAM{VK_UP}, true));
}

WIN_TEST(release_all_lets_go_of_held_keys_and_buttons) {
  TestWindow window(400, 300, 300, 200, RGB(0x60, 0x10, 0x10));
  auto source = list_monitors(0);
  WIN_ASSERT(source.ok());
  const ScreenRect rect = (*source)->target_rect();
  auto backend = OsInputBackend::Create();
  WIN_ASSERT(backend.ok());
  const NormPos inside{static_cast<double>(window.center_x() - rect.x) / (rect.width - 1),
                       static_cast<double>(window.center_y() - rect.y) / (rect.height - 1)};
  pump_until([] { return false; }, 200ms);
  // The key state as this thread's input queue has seen it (the window gets the input).
  const auto down = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };

  WIN_ASSERT((*backend)->mouse_button(MouseBtn::kLeft, true, inside, rect).ok());
  pump_until([&] { return window.left_downs == 1; }, 2000ms);
  SetForegroundWindow(window.hwnd());
  SetFocus(window.hwnd());
  WIN_ASSERT((*backend)->key(KeyToken::named(KeyToken::Kind::kShift), true).ok());
  // GetKeyState follows the messages this thread has taken from its queue, so it can only change
  // while pump_until runs.
  const bool pressed = pump_until([&] { return down(VK_SHIFT) && down(VK_LBUTTON); }, 2000ms);
  if (!pressed) std::printf("  shift %d, left button %d\n", down(VK_SHIFT), down(VK_LBUTTON));
  WIN_EXPECT(pressed);
  WIN_EXPECT_EQ((*backend)->held_key_count(), 1u);
  WIN_EXPECT_EQ((*backend)->held_button_count(), 1u);

  (*backend)->release_all();
  WIN_EXPECT(pump_until([&] { return !down(VK_SHIFT) && !down(VK_LBUTTON); }, 2000ms));
  // The backend's own record is checked apart from the key state: a key released but still counted
  // fails here, one forgotten but still down fails above.
  WIN_EXPECT_EQ((*backend)->held_key_count(), 0u);
  WIN_EXPECT_EQ((*backend)->held_button_count(), 0u);
}
