/*
 * Runs the program on a given X display and works its window from outside through command-line
 * tools: xdotool for input, ImageMagick for pixels, tesseract for text. A successful launch()
 * comes first, since it stores the window id that the later calls hand to those tools. Pixel and
 * text probes take a fresh screenshot into one shared file, and text probes cut a second file from
 * it. A tool that cannot be run yields an empty string, so the input calls report nothing and
 * tests see a failure only in what they probe next.
 */
#include "window_driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace brv::testing {

using namespace std::chrono_literals;

namespace {
// OCR's worker threads spin for seconds on a busy machine; one thread reads these small crops fast.
const std::vector<std::pair<std::string, std::optional<std::string>>> kOneThread = {{"OMP_THREAD_LIMIT", "1"}};
}  // namespace

// The tolerance is inclusive and applies to each channel separately: with 3, a wanted 9 accepts 6
// to 12.
bool near(Rgb c, Rgb want, int tolerance) {
  return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
         std::abs(c.b - want.b) <= tolerance;
}

std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // With no executable match the bare name goes back, and the failure surfaces when the caller
  // runs it.
  return name;
}

std::string run_tool(std::vector<std::string> argv, std::chrono::milliseconds deadline,
                     std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  // Only the first word is resolved here, so a tool started through timeout has to be passed
  // through on_path by the caller. argv must not be empty.
  argv[0] = on_path(argv[0]);
  Result<ProcessResult> r = run_process(SpawnOptions{std::move(argv), std::move(env)}, {}, deadline);
  // The exit code is not looked at: a tool that ran and failed still returns whatever it printed.
  if (!r) return "";
  return r->out;
}

WindowDriver::WindowDriver(std::string display, const std::string& tag) : display_(std::move(display)) {
  // The process id keeps test processes running at once apart; two drivers in one process need
  // different tags.
  const std::string base = ::testing::TempDir() + tag + "_" + std::to_string(::getpid());
  shot_ = base + ".png";
  crop_ = base + "_text.png";
}

WindowDriver::~WindowDriver() {
  std::remove(shot_.c_str());
  std::remove(crop_.c_str());
}

bool WindowDriver::launch(std::vector<std::string> args, Env env) {
  args.insert(args.begin(), BRV_BRIVANTALE_EXE);
  env.emplace_back("DISPLAY", display_);
  env.emplace_back("LIBGL_ALWAYS_SOFTWARE", "1");
  Result<std::unique_ptr<TestProcess>> p = TestProcess::Spawn(SpawnOptions{args, env});
  if (!p) {
    failure = p.error().joined();
    return false;
  }
  app_ = std::move(*p);
  // --sync blocks until a window matches, so the inner 15 s limit ends the search before the 20 s
  // guard does. The anchors demand the exact title.
  std::string id = run_tool({"timeout", "15", on_path("xdotool"), "search", "--sync", "--onlyvisible", "--name",
                             "^Brivantale$"},
                            20s);
  // xdotool prints one id per line; the first is kept, without its newline.
  if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
  if (id.empty()) {
    failure = "no window; stderr: " + app_->stderr_text();
    return false;
  }
  window_ = id;
  return true;
}

void WindowDriver::focus(int x, int y) {
  run_tool({"xdotool", "windowfocus", "--sync", window_});
  run_tool({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
}

void WindowDriver::click(int x, int y, int button) {
  run_tool({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click",
            std::to_string(button)});
}

// X reports wheel turns as button clicks, 4 for up and 5 for down, so each notch is one click.
void WindowDriver::wheel(int x, int y, int button, int notches) {
  run_tool({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "--repeat",
            std::to_string(notches), "--delay", "30", std::to_string(button)});
}

void WindowDriver::resize(int width, int height) {
  run_tool({"xdotool", "windowsize", "--sync", window_, std::to_string(width), std::to_string(height)});
}

// No window is named, so the key goes to whichever has the focus: call focus() first.
void WindowDriver::key(const std::string& name) { run_tool({"xdotool", "key", name}); }

void WindowDriver::type(const std::string& text) { run_tool({"xdotool", "type", "--delay", "40", text}); }

void WindowDriver::screenshot() { run_tool({"import", "-window", window_, shot_}); }

Rgb WindowDriver::pixel(int x, int y) {
  screenshot();
  const std::string at = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
  const std::string out = run_tool({"convert", shot_, "-format",
                                    "%[fx:int(255*" + at + ".r)] %[fx:int(255*" + at + ".g)] %[fx:int(255*" + at + ".b)]",
                                    "info:"});
  Rgb c;
  std::istringstream(out) >> c.r >> c.g >> c.b;
  return c;
}

// The end is exclusive: y0 10 and y1 13 read rows 10, 11 and 12.
std::vector<Rgb> WindowDriver::column(int x, int y0, int y1) { return strip(x, y0, 1, y1 - y0); }

std::vector<Rgb> WindowDriver::row(int y, int x0, int x1) { return strip(x0, y, x1 - x0, 1); }

std::vector<Rgb> WindowDriver::strip(int x, int y, int w, int h) {
  screenshot();
  const std::string out = run_tool({"convert", shot_, "-crop",
                                    std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                        std::to_string(y),
                                    "-depth", "8", "txt:-"});
  // Lines like "0,5: (30,41,59)  #1E293B  srgb(30,41,59)" after a header line, in row order.
  std::vector<Rgb> colours;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The header has no ": (" and is skipped. In "0,5: (30,41,59)" the match is at 3, so parsing
    // starts at 6, on the 30.
    const size_t open = line.find(": (");
    if (open == std::string::npos) continue;
    Rgb c;
    char comma = 0;
    std::istringstream(line.substr(open + 3)) >> c.r >> comma >> c.g >> comma >> c.b;
    colours.push_back(c);
  }
  return colours;
}

Rgb WindowDriver::wait_for_pixel(int x, int y, const std::function<bool(Rgb)>& ok, std::chrono::milliseconds deadline) {
  Rgb last;
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Probes at least once, even with a zero deadline. On timeout the last colour comes back, so the
  // caller must test it again.
  do {
    last = pixel(x, y);
    if (ok(last)) return last;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < until);
  return last;
}

std::string WindowDriver::read_text(int x, int y, int w, int h) {
  screenshot();
  // Light text on a dark bar: grey, enlarged and inverted reads best.
  run_tool({"convert", shot_, "-crop",
            std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y),
            "+repage", "-colorspace", "Gray", "-resize", "300%", "-negate", crop_});
  return run_tool({"tesseract", crop_, "-", "--psm", "6"}, 20s, kOneThread);
}

std::string WindowDriver::wait_for_text(int x, int y, int w, int h, const std::string& want,
                                        std::chrono::milliseconds deadline) {
  std::string last;
  const auto until = std::chrono::steady_clock::now() + deadline;
  do {
    last = read_text(x, y, w, h);
    if (last.find(want) != std::string::npos) return last;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < until);
  return last;
}

std::optional<std::pair<int, int>> WindowDriver::find_word(int x, int y, int w, int h, const std::string& word) {
  // Called for the crop file it leaves behind; its text is dropped, and a second pass over the
  // same crop gives word positions.
  read_text(x, y, w, h);
  const std::string tsv = run_tool({"tesseract", crop_, "-", "--psm", "6", "tsv"}, 20s, kOneThread);
  std::istringstream lines(tsv);
  for (std::string line; std::getline(lines, line);) {
    // level page block par line word left top width height conf text
    std::istringstream fields(line);
    std::string f[12];
    int n = 0;
    while (n < 12 && std::getline(fields, f[n], '\t')) ++n;
    // The word must equal the last field exactly, including case and any punctuation read with it.
    if (n < 12 || f[11] != word) continue;
    const int left = std::atoi(f[6].c_str()), top = std::atoi(f[7].c_str());
    const int width = std::atoi(f[8].c_str()), height = std::atoi(f[9].c_str());
    // Dividing by 3 undoes the 300% enlargement in read_text, and the two must change together. A
    // left of 90 and width of 60 give (90 + 30) / 3 = 40, so the word's centre is at x + 40 in the
    // window.
    return std::make_pair(x + (left + width / 2) / 3, y + (top + height / 2) / 3);
  }
  return std::nullopt;
}

bool WindowDriver::save_screenshot(const std::string& path) {
  // Written aside and renamed, so that two runs of a test at once never leave half a picture.
  const std::string aside = path + "." + std::to_string(::getpid()) + ".png";
  run_tool({"import", "-window", window_, aside});
  // run_tool hides a failed capture, so the file itself is checked before it replaces an earlier
  // picture.
  return ::access(aside.c_str(), R_OK) == 0 && std::rename(aside.c_str(), path.c_str()) == 0;
}

// xclip waits for the selection's owner to answer, hence the 5 s limit.
std::string WindowDriver::clipboard() { return run_tool({"timeout", "5", on_path("xclip"), "-o", "-selection", "clipboard"}); }

}  // namespace brv::testing
