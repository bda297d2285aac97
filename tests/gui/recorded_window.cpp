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

std::optional<ui::WidgetRecord> RecordedWindow::wait_for(const std::function<bool(const ui::WidgetRecord&)>& match,
                                                         std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  do {
    if (auto r = record()) {
      for (const ui::WidgetRecord& w : r->recorder.records()) {
        if (match(w)) return w;
      }
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

std::optional<ui::WidgetRecord> RecordedWindow::wait_for_text(const std::string& text,
                                                              std::chrono::milliseconds deadline) {
  return wait_for([&](const ui::WidgetRecord& w) { return w.text == text; }, deadline);
}

bool RecordedWindow::click_text(const std::string& text) {
  const std::optional<ui::WidgetRecord> w = wait_for_text(text);
  if (!w) return false;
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
