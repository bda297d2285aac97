// Drives the brivantale window under the tests' private Xvfb as a user would: launches it, finds its
// window, clicks and types with xdotool, reads pixels and text (OCR) from screenshots and the clipboard
// with xclip. Every wait on another program is bounded.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/test_process.h"

namespace brv::testing {

struct Rgb {
  int r = -1, g = -1, b = -1;
};
bool near(Rgb c, Rgb want, int tolerance = 3);

// The program's path on PATH (the spawner does no lookup of its own), or the name unchanged.
std::string on_path(const std::string& name);
// Runs a helper program to its end within `deadline`; its standard output ("" when it failed).
std::string run_tool(std::vector<std::string> argv, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                     std::vector<std::pair<std::string, std::optional<std::string>>> env = {});

class WindowDriver {
 public:
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // `display` is the X display the window opens on; `tag` names the screenshot files.
  WindowDriver(std::string display, const std::string& tag);
  ~WindowDriver();

  // Starts brivantale with `args` and waits (bounded) until its window is mapped. Returns false (with
  // the program's standard error in `failure`) when no window comes.
  bool launch(std::vector<std::string> args, Env env = {});
  TestProcess& process() { return *app_; }
  // Ends the program (killed and reaped) if it still runs, so it writes no more files.
  void stop() { app_.reset(); }
  const std::string& window() const { return window_; }
  std::string failure;

  // Gives the window keyboard focus (there is no window manager) and rests the pointer at (x, y).
  void focus(int x = 5, int y = 300);
  void click(int x, int y, int button = 1);
  // Turns the mouse wheel `notches` times over (x, y): button 5 down, 4 up.
  void wheel(int x, int y, int button, int notches);
  // Resizes the window (there is no window manager to hold it to its minimum size).
  void resize(int width, int height);
  // Keys and text go to the window with keyboard focus (see focus()).
  void key(const std::string& name);
  void type(const std::string& text);

  // One screenshot of the window, then the colour at (x, y) of it.
  Rgb pixel(int x, int y);
  // The colours of the column x from y0 to y1 (exclusive) of one screenshot.
  std::vector<Rgb> column(int x, int y0, int y1);
  // The colours of the row y from x0 to x1 (exclusive) of one screenshot.
  std::vector<Rgb> row(int y, int x0, int x1);
  // Screenshots until `ok` holds for the pixel at (x, y) or the deadline passes; the last reading.
  Rgb wait_for_pixel(int x, int y, const std::function<bool(Rgb)>& ok,
                     std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // The text tesseract reads in the rectangle (x, y, w, h) of a fresh screenshot (dark theme).
  std::string read_text(int x, int y, int w, int h);
  // Screenshots until the text read in the rectangle contains `want`; the last reading.
  std::string wait_for_text(int x, int y, int w, int h, const std::string& want,
                            std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // The centre of the first word tesseract reads as `word` in the rectangle, in window coordinates.
  std::optional<std::pair<int, int>> find_word(int x, int y, int w, int h, const std::string& word);
  // Writes a screenshot of the window to `path`; false when none was written.
  bool save_screenshot(const std::string& path);
  // The clipboard's text, as xclip reads it.
  std::string clipboard();

 private:
  void screenshot();
  // The colours of the rectangle (x, y, w, h) of one screenshot, row by row (a row or a column).
  std::vector<Rgb> strip(int x, int y, int w, int h);
  std::string display_;
  std::string shot_;
  std::string crop_;
  std::unique_ptr<TestProcess> app_;
  std::string window_;
};

}  // namespace brv::testing
