#include "recorded_window.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ui/gui_window.h"

namespace brv::testing {

using namespace std::chrono_literals;

RecordedWindow::RecordedWindow(std::string display, const std::string& tag)
    : driver_(std::move(display), tag),
      file_(::testing::TempDir() + tag + "_" + std::to_string(::getpid()) + "_widgets.txt") {
  std::remove(file_.c_str());
}

RecordedWindow::~RecordedWindow() {
  // The window rewrites its record at every frame: end it first, or the file may come back.
  driver_.stop();
  std::remove(file_.c_str());
}

bool RecordedWindow::launch(std::vector<std::string> args, WindowDriver::Env env) {
  std::remove(file_.c_str());  // an earlier window's last frame is not this one's
  env.emplace_back(ui::kWidgetRecordFileEnv, file_);
  return driver_.launch(std::move(args), std::move(env));
}

std::optional<ui::WidgetRecorder::Parsed> RecordedWindow::record() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return ui::WidgetRecorder::parse(text.str());
}

std::optional<uint64_t> RecordedWindow::frame_index() const {
  const auto r = record();
  return r ? std::optional<uint64_t>(r->frame_index) : std::nullopt;
}

std::optional<ui::WidgetRecorder::Parsed> RecordedWindow::wait_for_record(
    const std::function<bool(const ui::WidgetRecorder::Parsed&)>& match, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  do {
    if (auto r = record(); r && match(*r)) return r;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

std::optional<ui::WidgetRecorder::Parsed> RecordedWindow::settled(std::chrono::milliseconds quiet,
                                                                  std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::optional<uint64_t> last;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    std::optional<ui::WidgetRecorder::Parsed> now = record();
    const std::optional<uint64_t> index = now ? std::optional<uint64_t>(now->frame_index) : std::nullopt;
    if (index != last) {
      last = index;
      since = std::chrono::steady_clock::now();
    } else if (now && std::chrono::steady_clock::now() - since >= quiet) {
      return now;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::optional<ui::WidgetRecord> RecordedWindow::wait_for(const std::function<bool(const ui::WidgetRecord&)>& match,
                                                         std::chrono::milliseconds deadline) {
  std::optional<ui::WidgetRecord> found;
  wait_for_record(
      [&](const ui::WidgetRecorder::Parsed& r) {
        for (const ui::WidgetRecord& w : r.recorder.records()) {
          if (match(w)) {
            found = w;
            return true;
          }
        }
        return false;
      },
      deadline);
  return found;
}

std::optional<ui::WidgetRecord> RecordedWindow::wait_for_text(const std::string& text,
                                                              std::chrono::milliseconds deadline) {
  return wait_for([&](const ui::WidgetRecord& w) { return w.text == text; }, deadline);
}

bool RecordedWindow::click_text(const std::string& text) {
  std::optional<ui::WidgetRecord> w = wait_for_text(text);
  if (!w) return false;
  // A floating area is placed for its size only from its second frame: take the widget where a later
  // frame put it, two frames on or once the window has stopped drawing (home draws on input only).
  if (const std::optional<uint64_t> seen = frame_index()) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    auto last_change = std::chrono::steady_clock::now();
    std::optional<uint64_t> last = seen;
    while (std::chrono::steady_clock::now() < until && std::chrono::steady_clock::now() - last_change < 500ms) {
      const std::optional<uint64_t> now = frame_index();
      if (now && *now >= *seen + 2) break;
      if (now != last) {
        last = now;
        last_change = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(20ms);
    }
    if (std::optional<ui::WidgetRecord> later = wait_for_text(text, 1s)) w = later;
  }
  // The toolkit takes the pointer's position once a frame, and only while the window has the focus:
  // focus, move, let a frame see the pointer there, then press.
  const int x = static_cast<int>(w->rect.cx()), y = static_cast<int>(w->rect.cy());
  const std::optional<uint64_t> before = frame_index();
  driver_.focus(x, y);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (frame_index() <= before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  driver_.click(x, y);
  return true;
}

std::string RecordedWindow::dump() const {
  const auto r = record();
  return r ? r->recorder.dump() : "(no frame recorded)";
}

}  // namespace brv::testing
