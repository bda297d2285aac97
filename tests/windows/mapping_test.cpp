// SendInput arithmetic and tables.
#include "input/win/send_input_mapping.h"
#include "test_runner.h"

using namespace brv;

// Checks the calculations behind SendInput without sending any input. The coordinate case applies
// Windows' rounding to each result and requires the original pixel back, while the wheel, key and
// typing cases compare with fixed values. The cases share no state and can run in any order.
WIN_TEST(absolute_coordinates_land_on_each_pixel) {
  struct Case { int32_t origin, size; };
  for (const Case c : {Case{0, 1920}, Case{-1920, 3840}, Case{0, 1080}, Case{100, 7}, Case{0, 65536}}) {
    for (int32_t off = 0; off < c.size; off += (c.size > 100 ? 37 : 1)) {
      // The result has to be rounded up: for pixel 37 of 1920, 37 * 65536 / 1920 is 1262.93, and
      // 1262 would land on pixel 36 while 1263 lands on 37.
      const int32_t n = absolute_mouse_coordinate(c.origin + off, c.origin, c.size);
      WIN_EXPECT(n >= 0 && n <= 65535);
      // Windows: origin + n * size / 65536, rounded down.
      WIN_EXPECT_EQ(static_cast<int64_t>(n) * c.size / 65536, static_cast<int64_t>(off));
    }
    // Positions outside the range are clamped to its first or last pixel.
    WIN_EXPECT_EQ(absolute_mouse_coordinate(c.origin - 50, c.origin, c.size), 0);
    WIN_EXPECT_EQ(static_cast<int64_t>(absolute_mouse_coordinate(c.origin + c.size + 50, c.origin, c.size)) * c.size / 65536,
                  static_cast<int64_t>(c.size - 1));
  }
  // An empty range gives 0 instead of a division by zero.
  WIN_EXPECT_EQ(absolute_mouse_coordinate(5, 0, 0), 0);
}

WIN_TEST(wheel_delta_sign_and_saturation) {
  // Positive vertical steps mean down, which Windows expresses as a negative delta; horizontal
  // steps keep their sign.
  WIN_EXPECT_EQ(wheel_delta(WheelAxis::kVertical, 1), -120);
  WIN_EXPECT_EQ(wheel_delta(WheelAxis::kVertical, -3), 360);
  WIN_EXPECT_EQ(wheel_delta(WheelAxis::kHorizontal, 2), 240);
  WIN_EXPECT_EQ(wheel_delta(WheelAxis::kVertical, 0), 0);
  // 120 times this count does not fit in 32 bits, so the result stops at the limit instead of
  // wrapping round.
  WIN_EXPECT_EQ(wheel_delta(WheelAxis::kHorizontal, INT32_MAX), INT32_MAX);
  WIN_EXPECT_EQ(wheel_delta(WheelAxis::kVertical, INT32_MAX), INT32_MIN);
}

WIN_TEST(named_keys_map_to_virtual_keys) {
  using K = OsKey::Kind;
  struct Case { OsKey key; uint16_t vk; bool extended; };
  auto k = [](K kind, uint8_t number = 0) { OsKey o; o.kind = kind; o.number = number; return o; };
  // Function key n is 0x70 + n - 1, so 11 gives 0x7A; the out-of-range numbers 0 and 200 both give
  // 0x7B, the code of 12.
  const Case cases[] = {
      {k(K::kReturn), 0x0D, false}, {k(K::kTab), 0x09, false}, {k(K::kEscape), 0x1B, false},
      {k(K::kBackspace), 0x08, false}, {k(K::kDelete), 0x2E, true}, {k(K::kSpace), 0x20, false},
      {k(K::kUp), 0x26, true}, {k(K::kDown), 0x28, true}, {k(K::kLeft), 0x25, true}, {k(K::kRight), 0x27, true},
      {k(K::kHome), 0x24, true}, {k(K::kEnd), 0x23, true}, {k(K::kPageUp), 0x21, true},
      {k(K::kPageDown), 0x22, true}, {k(K::kControl), 0x11, false}, {k(K::kAlt), 0x12, false},
      {k(K::kShift), 0x10, false}, {k(K::kMeta), 0x5B, true}, {k(K::kCapsLock), 0x14, false},
      {k(K::kFunction, 1), 0x70, false}, {k(K::kFunction, 11), 0x7A, false}, {k(K::kFunction, 12), 0x7B, false},
      {k(K::kFunction, 0), 0x7B, false}, {k(K::kFunction, 200), 0x7B, false},
  };
  for (const Case& c : cases) {
    const auto vk = named_virtual_key(c.key);
    WIN_ASSERT(vk.has_value());
    WIN_EXPECT_EQ(vk->vk, c.vk);
    WIN_EXPECT_EQ(vk->extended, c.extended);
  }
  OsKey ch;
  ch.kind = K::kChar;
  ch.ch = U'a';
  WIN_EXPECT(!named_virtual_key(ch).has_value());
}

WIN_TEST(typing_plan_handles_lines_controls_and_surrogates) {
  // True marks a virtual key, false a UTF-16 unit. CR LF counts as one Return, the control
  // character 0x07 is dropped, the emoji becomes a surrogate pair and the invalid byte 0xFF
  // becomes U+FFFD.
  const std::vector<TypingStep> steps = plan_typing("a\r\nb\rc\nd\te\x07\xC3\xA9\xF0\x9F\x98\x80\xFF");
  const std::vector<TypingStep> expected = {
      {false, 'a'}, {true, 0x0D}, {false, 'b'}, {true, 0x0D}, {false, 'c'}, {true, 0x0D}, {false, 'd'},
      {true, 0x09}, {false, 'e'}, {false, 0xE9}, {false, 0xD83D}, {false, 0xDE00}, {false, 0xFFFD}};
  WIN_EXPECT(steps == expected);
}
