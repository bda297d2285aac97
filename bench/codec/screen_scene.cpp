#include "screen_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brv::bench {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

uint32_t mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352d;
  v ^= v >> 15;
  v *= 0x846ca68b;
  v ^= v >> 16;
  return v;
}

class Canvas {
 public:
  explicit Canvas(VideoFrame& f) : f_(f) {}

  void fill(int x0, int y0, int w, int h, Rgb c) {
    const int x1 = std::min<int>(x0 + w, int(f_.width)), y1 = std::min<int>(y0 + h, int(f_.height));
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    for (int y = y0; y < y1; ++y) {
      uint8_t* p = &f_.rgba[(size_t(y) * f_.width + size_t(x0)) * 4];
      for (int x = x0; x < x1; ++x, p += 4) {
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = 255;
      }
    }
  }

  // A 5 x 7 glyph drawn from the bits of `code`, scaled to a 7 x 12 cell with a 1-pixel stroke.
  void glyph(int x, int y, uint32_t code, Rgb ink) {
    const uint32_t bits = mix(code) | 0x00100010;  // never blank
    for (int gy = 0; gy < 7; ++gy) {
      for (int gx = 0; gx < 5; ++gx) {
        if ((bits >> ((gy * 5 + gx) % 32)) & 1) fill(x + gx + 1, y + 2 + gy * 3 / 2, 1, 2, ink);
      }
    }
  }

  // A photograph-like region: low-frequency colour fields plus per-pixel grain.
  void photo(int x0, int y0, int w, int h) {
    for (int y = std::max(y0, 0); y < std::min<int>(y0 + h, int(f_.height)); ++y) {
      for (int x = std::max(x0, 0); x < std::min<int>(x0 + w, int(f_.width)); ++x) {
        const float fx = float(x - x0) / float(w), fy = float(y - y0) / float(h);
        const int grain = int(mix(uint32_t(y) * 7919u + uint32_t(x)) % 25u) - 12;
        const float sky = 1.0f - fy;
        const int r = int(60 + 150 * fy * fx + 40 * std::sin(fx * 9.0f + fy * 4.0f)) + grain;
        const int g = int(90 + 100 * sky + 30 * std::cos(fy * 11.0f - fx * 3.0f)) + grain;
        const int b = int(80 + 160 * sky * (1.0f - fx) + 25 * std::sin(fx * fy * 20.0f)) + grain;
        uint8_t* p = &f_.rgba[(size_t(y) * f_.width + size_t(x)) * 4];
        p[0] = uint8_t(std::clamp(r, 0, 255));
        p[1] = uint8_t(std::clamp(g, 0, 255));
        p[2] = uint8_t(std::clamp(b, 0, 255));
        p[3] = 255;
      }
    }
  }

  // One line of text: `count` glyphs with word gaps, chosen by the line's number.
  void text_line(int x, int y, uint32_t line, int count, Rgb ink) {
    for (int i = 0; i < count; ++i) {
      const uint32_t code = mix(line * 131 + uint32_t(i));
      if (code % 7 == 0) continue;  // a space
      glyph(x + i * 7, y, code, ink);
    }
  }

 private:
  VideoFrame& f_;
};

}  // namespace

VideoFrame render_scene_frame(const SceneConfig& config, uint32_t index) {
  VideoFrame frame;
  frame.width = config.width;
  frame.height = config.height;
  frame.captured_us = uint64_t{index} * 1'000'000 / config.fps;
  frame.rgba.resize(size_t{config.width} * config.height * 4);
  Canvas c(frame);
  const int w = int(config.width), h = int(config.height);
  const bool second_layout = index >= config.scene_change_frame;

  // Wallpaper: a vertical gradient.
  for (int y = 0; y < h; ++y) {
    const uint8_t v = uint8_t(40 + 60 * y / h);
    c.fill(0, y, w, 1, second_layout ? Rgb{v, uint8_t(v / 2), 60} : Rgb{20, uint8_t(v / 2), v});
  }

  // Document window with a title bar and text that scrolls by three lines every two seconds.
  const int wx = second_layout ? w / 3 : w / 16, wy = second_layout ? 40 : h / 12;
  const int ww = second_layout ? w / 2 : w * 5 / 8, wh = h * 3 / 4;
  const Rgb paper = second_layout ? Rgb{30, 30, 34} : Rgb{250, 250, 250};
  const Rgb ink = second_layout ? Rgb{210, 210, 200} : Rgb{20, 20, 30};
  c.fill(wx - 1, wy - 1, ww + 2, wh + 2, Rgb{90, 90, 90});
  c.fill(wx, wy, ww, 28, second_layout ? Rgb{60, 20, 90} : Rgb{40, 90, 200});
  c.text_line(wx + 8, wy + 8, 9999, 24, Rgb{255, 255, 255});
  c.fill(wx, wy + 28, ww, wh - 28, paper);
  const uint32_t scroll = (index / (2 * config.fps)) * 3;
  const int line_h = 18, columns = (ww - 24) / 7;
  const int lines = (wh - 28 - 60) / line_h;
  for (int l = 0; l < lines; ++l) {
    const uint32_t line = scroll + uint32_t(l) + (second_layout ? 5000 : 0);
    c.text_line(wx + 12, wy + 36 + l * line_h, line, int(mix(line) % uint32_t(columns / 2)) + columns / 2, ink);
  }
  // The line being typed: one more glyph per frame, with a caret.
  const int typed = int(index % uint32_t(columns));
  const int ty = wy + wh - 40;
  c.text_line(wx + 12, ty, 77777, typed, ink);
  c.fill(wx + 12 + typed * 7, ty, 2, 14, ink);

  // A photo viewer beside the document: smooth tones with sensor grain, which compress like a real
  // photograph rather than like flat colour. It does not change between frames.
  const int fx = second_layout ? w / 20 : w * 3 / 4 - 20, fy = h / 6;
  const int fw = w / 5, fh = h / 3;
  c.fill(fx - 1, fy - 29, fw + 2, fh + 30, Rgb{90, 90, 90});
  c.fill(fx, fy - 28, fw, 28, Rgb{50, 50, 58});
  c.text_line(fx + 8, fy - 20, 4242, 12, Rgb{235, 235, 235});
  c.photo(fx, fy, fw, fh);

  // Taskbar with a clock that changes every second.
  c.fill(0, h - 40, w, 40, Rgb{32, 32, 40});
  c.text_line(w - 120, h - 28, 123 + index / config.fps, 8, Rgb{230, 230, 230});

  // Pointer moving along a diagonal path.
  const int px = int(200 + (index * 13) % uint32_t(w - 400)), py = int(150 + (index * 7) % uint32_t(h - 300));
  for (int row = 0; row < 19; ++row) {
    c.fill(px, py + row, std::min(row, 12) + 1, 1, Rgb{0, 0, 0});
    c.fill(px + 1, py + row, std::max(std::min(row, 12) - 1, 0), 1, Rgb{255, 255, 255});
  }
  return frame;
}

}  // namespace brv::bench
