// The window driven by what it drew: brivantale started with its widget record written to a file after
// every frame, so tests find widgets and texts by the record (id, text, rectangle), click them where
// they are and count frames, instead of guessing pixels. Every wait is bounded.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/widget_record.h"
#include "window_driver.h"

namespace brv::testing {

class RecordedWindow {
 public:
  // `display` and `tag` as for WindowDriver.
  RecordedWindow(std::string display, const std::string& tag);
  ~RecordedWindow();

  // Starts brivantale with `args`, its record going to this object's file; false as WindowDriver.
  bool launch(std::vector<std::string> args, WindowDriver::Env env = {});
  WindowDriver& driver() { return driver_; }

  // The last frame's record, or nothing before the first frame.
  std::optional<ui::WidgetRecorder::Parsed> record() const;
  // The index of the last frame drawn, or nothing before the first.
  std::optional<uint64_t> frame_index() const;
  // Waits for a frame whose record satisfies `match`; that record.
  std::optional<ui::WidgetRecorder::Parsed> wait_for_record(
      const std::function<bool(const ui::WidgetRecorder::Parsed&)>& match,
      std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Waits until no frame has been drawn for `quiet` (the window waits for input); the last frame's
  // record, or nothing when the window went on drawing past the deadline.
  std::optional<ui::WidgetRecorder::Parsed> settled(std::chrono::milliseconds quiet,
                                                    std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Waits for a frame whose record holds a widget for which `match` holds; that widget.
  std::optional<ui::WidgetRecord> wait_for(const std::function<bool(const ui::WidgetRecord&)>& match,
                                           std::chrono::milliseconds deadline = std::chrono::seconds(30));
  std::optional<ui::WidgetRecord> wait_for_text(const std::string& text,
                                                std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Waits for the widget showing `text` and clicks its centre; false when it never came.
  bool click_text(const std::string& text);
  // The last record's texts, one per line (for failure messages).
  std::string dump() const;

 private:
  WindowDriver driver_;
  std::string file_;
};

}  // namespace brv::testing
