/*
 * Chooses one display from the platform's list and takes pictures of it. Creation lists the
 * displays once, keeps that list unchanged for monitors() and remembers the chosen position. Each
 * capture lists the displays again to get current coordinates and handles, then captures the entry
 * at that position. The rectangle is updated only after a successful capture, so a failed one
 * leaves the previous value in place.
 */
#include "capture/monitor_capture_source.h"

#include <string>
#include <utility>

namespace brv {

namespace {

constexpr uint32_t kFallbackWidth = 1920;
constexpr uint32_t kFallbackHeight = 1080;

// number counts from 1 and feeds two fallbacks: a second entry without names becomes "Display 2",
// and an entry whose primary query gave no answer counts as primary only when it is first.
MonitorInfo to_monitor_info(const DisplayEntry& d, size_t number) {
  MonitorInfo m;
  m.id = d.id;
  if (d.name) {
    m.name = *d.name;
  } else if (d.device_name) {
    m.name = *d.device_name;
  } else {
    m.name = "Display " + std::to_string(number);
  }
  m.width = d.width.value_or(kFallbackWidth);
  m.height = d.height.value_or(kFallbackHeight);
  m.scale_factor = d.scale_factor.value_or(1.0f);
  m.is_primary = d.is_primary.value_or(number == 1);
  return m;
}

}  // namespace

MonitorCaptureSource::MonitorCaptureSource(std::unique_ptr<ScreenCaptureFacility> facility,
                                           std::vector<MonitorInfo> monitors, size_t target_index,
                                           ScreenRect rect, NowUsFn now_us)
    : facility_(std::move(facility)),
      monitors_(std::move(monitors)),
      target_index_(target_index),
      rect_(rect),
      now_us_(std::move(now_us)) {}

Result<VideoFrame> MonitorCaptureSource::capture_frame() {
  VideoFrame frame;
  BRV_CHECK(capture_into(frame));
  return frame;
}

Status MonitorCaptureSource::capture_into(VideoFrame& frame) {
  auto listed = facility_->list_displays();
  if (!listed.ok()) return std::move(listed).error().context("failed to refresh monitor list");
  const std::vector<DisplayEntry>& displays = *listed;
  if (displays.empty()) return Error("target monitor is no longer available", ErrorKind::kNotFound);
  // The position can lie past the end once displays have gone: position 1 with one entry left
  // selects that entry. The empty case has already returned, so front() is valid.
  const DisplayEntry& target = target_index_ < displays.size() ? displays[target_index_] : displays.front();

  Status captured = facility_->capture_display_into(target, frame);
  if (!captured.ok()) return std::move(captured).error().context("screen capture failed");
  // The size comes from the image, not the listing: a display listed as 1920x1080 that yields
  // 2560x1440 pixels is reported as 2560x1440.
  rect_ = ScreenRect{target.x.value_or(0), target.y.value_or(0), frame.width, frame.height};
  frame.captured_us = now_us_();
  return {};
}

Result<std::unique_ptr<MonitorCaptureSource>> list_monitors_with(std::unique_ptr<ScreenCaptureFacility> facility,
                                                                 uint32_t requested_index, NowUsFn now_us) {
  static constexpr const char* kListFailed =
      "unable to list displays (on macOS grant Screen Recording permission in System Settings; on Linux "
      "check PipeWire/X11)";
  auto listed = facility->list_displays();
  if (!listed.ok()) return std::move(listed).error().context(kListFailed);
  const std::vector<DisplayEntry>& displays = *listed;
  if (displays.empty()) return Error("no displays detected", ErrorKind::kNotFound);

  std::vector<MonitorInfo> monitors;
  monitors.reserve(displays.size());
  for (size_t i = 0; i < displays.size(); ++i) monitors.push_back(to_monitor_info(displays[i], i + 1));

  size_t target = 0;
  // Given two displays, index 1 is taken as asked even when display 0 is primary. Index 5 falls to
  // the first primary, and target stays 0 if no entry is flagged.
  if (requested_index < monitors.size()) {
    target = requested_index;
  } else {
    for (size_t i = 0; i < monitors.size(); ++i) {
      if (monitors[i].is_primary) {
        target = i;
        break;
      }
    }
  }
  // The rectangle and target are settled before the return statement moves the list and the
  // facility into the source.
  const DisplayEntry& d = displays[target];
  ScreenRect rect{d.x.value_or(0), d.y.value_or(0), d.width.value_or(kFallbackWidth),
                  d.height.value_or(kFallbackHeight)};
  return std::make_unique<MonitorCaptureSource>(std::move(facility), std::move(monitors), target, rect,
                                                std::move(now_us));
}

Result<std::unique_ptr<MonitorCaptureSource>> list_monitors(uint32_t requested_index) {
  auto facility = ScreenCaptureFacility::Create();
  if (!facility.ok()) {
    return std::move(facility).error().context(
        "unable to list displays (on macOS grant Screen Recording permission in System Settings; on Linux "
        "check PipeWire/X11)");
  }
  return list_monitors_with(std::move(facility).value(), requested_index);
}

}  // namespace brv
