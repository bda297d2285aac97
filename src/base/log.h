// Logging: one line per event on standard error ("timestamp LEVEL target: message"), coloured unless
// NO_COLOR is set to a non-empty value, filtered by BRIVANTALE_LOG (see log_filter.h). The process
// logger is set up from the environment once, on first use (main calls init_logging() first thing),
// and never changes afterwards. Messages and targets are escaped so one event stays one line.
//
//   log_warn("brivantale::host", "capture error: " + err.joined());
//   BRV_LOG_WARN("brivantale::host", "incoming connection failed: {}", err.joined());
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/log_filter.h"

namespace brv {

// Thread-safe: any thread may log; each line is written in one piece.
class Logger {
 public:
  using Writer = std::function<void(std::string_view line)>;  // one complete line with its newline
  using Clock = std::function<uint64_t()>;                     // microseconds since the epoch

  Logger(LogFilter filter, bool color, Writer writer, Clock clock);
  // From BRIVANTALE_LOG and NO_COLOR, writing to standard error with the wall clock.
  static Logger from_env();

  bool enabled(LogLevel level, std::string_view target) const { return filter_.enabled(level, target); }
  void log(LogLevel level, std::string_view target, std::string_view message) const;

 private:
  LogFilter filter_;
  bool color_;
  Writer writer_;
  Clock clock_;
};

// Colours stay on unless the value is set, non-empty and valid UTF-8. `value` is null when unset.
bool log_color_from_env_value(const char* no_color);

// "2026-01-02T03:04:05.678901Z  WARN brivantale::host: message\n", with ANSI colours when asked.
std::string format_log_line(uint64_t ts_us, LogLevel level, std::string_view target,
                            std::string_view message, bool color);

const Logger& process_logger();
inline void init_logging() { (void)process_logger(); }

inline void log_event(LogLevel level, std::string_view target, std::string_view message) {
  process_logger().log(level, target, message);
}
inline void log_error(std::string_view target, std::string_view m) { log_event(LogLevel::kError, target, m); }
inline void log_warn(std::string_view target, std::string_view m) { log_event(LogLevel::kWarn, target, m); }
inline void log_info(std::string_view target, std::string_view m) { log_event(LogLevel::kInfo, target, m); }
inline void log_debug(std::string_view target, std::string_view m) { log_event(LogLevel::kDebug, target, m); }

// Formats only when the event passes the filter.
template <class... Args>
void log_fmt(LogLevel level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  const Logger& logger = process_logger();
  if (!logger.enabled(level, target)) return;
  logger.log(level, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace brv

#define BRV_LOG_ERROR(target, ...) ::brv::log_fmt(::brv::LogLevel::kError, target, __VA_ARGS__)
#define BRV_LOG_WARN(target, ...) ::brv::log_fmt(::brv::LogLevel::kWarn, target, __VA_ARGS__)
#define BRV_LOG_INFO(target, ...) ::brv::log_fmt(::brv::LogLevel::kInfo, target, __VA_ARGS__)
#define BRV_LOG_DEBUG(target, ...) ::brv::log_fmt(::brv::LogLevel::kDebug, target, __VA_ARGS__)
