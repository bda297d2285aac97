/*
 * Builds log lines and writes those that pass the filter. Logger::log asks the filter first, then
 * reads the clock, formats the line and hands it to the writer. The process logger is built once
 * from the environment and writes to standard error under a lock.
 */
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/clock.h"
#include "base/text.h"
#include "base/utf8.h"

namespace brv {
namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Moves day 0 to 0000-03-01. With years starting in March, the leap day comes last and does not
  // shift the other months.
  z += 719468;
  // An era is 400 years, or 146097 days. Subtracting 146096 from a negative z makes the truncating
  // division round down, which keeps doe in 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March = 0. For 1970-01-01, z is 719468, era 4, doe 135080, yoe 369 and doy
  // 306, so mp is 10: January, day 1. January and February belong to the next calendar year, hence
  // the 1 added to 1969.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

const char* level_color(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return "\x1b[31m";
    case LogLevel::kWarn: return "\x1b[33m";
    case LogLevel::kInfo: return "\x1b[32m";
    case LogLevel::kDebug: return "\x1b[34m";
    default: return "\x1b[35m";
  }
}

}  // namespace

std::string format_log_line(uint64_t ts_us, LogLevel level, std::string_view target,
                            std::string_view message, bool color) {
  const uint64_t secs = ts_us / 1'000'000;
  int64_t year;
  unsigned month, day;
  civil_from_days(static_cast<int64_t>(secs / 86400), &year, &month, &day);
  // Second of the day: 10445 gives 02:54:05.
  const uint64_t sod = secs % 86400;
  const std::string ts = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", year, month, day,
                                     sod / 3600, sod / 60 % 60, sod % 60, ts_us % 1'000'000);
  const char* name = log_level_name(level);
  // Only the caller's strings are escaped, and before the colour codes are added, so those codes
  // reach the terminal intact.
  const std::string safe_target = escape_control(target);
  const std::string safe_message = escape_control(message);
  if (!color) return fmt::format("{} {:>5} {}: {}\n", ts, name, safe_target, safe_message);
  return fmt::format("\x1b[2m{}\x1b[0m {}{:>5}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", ts, level_color(level), name,
                     safe_target, safe_message);
}

bool log_color_from_env_value(const char* no_color) {
  // The null test must come first, as the other two read the string.
  return no_color == nullptr || no_color[0] == '\0' || !is_valid_utf8(no_color);
}

Logger::Logger(LogFilter filter, bool color, Writer writer, Clock clock)
    : filter_(std::move(filter)), color_(color), writer_(std::move(writer)), clock_(std::move(clock)) {}

void Logger::log(LogLevel level, std::string_view target, std::string_view message) const {
  // Dropped events cost neither a clock reading nor any formatting.
  if (!filter_.enabled(level, target)) return;
  writer_(format_log_line(clock_(), level, target, message, color_));
}

Logger Logger::from_env() {
  auto write_stderr = [](std::string_view line) {
    // Static, so all loggers made by from_env share one lock.
    static std::mutex mu;  // keeps lines from different threads whole
    std::lock_guard<std::mutex> lock(mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
  return Logger(LogFilter::from_env_value(std::getenv("BRIVANTALE_LOG")),
                log_color_from_env_value(std::getenv("NO_COLOR")), write_stderr, [] { return now_us(); });
}

const Logger& process_logger() {
  // Initialisation of a local static is thread-safe, so threads that log first at the same moment
  // still get one logger.
  static const Logger logger = Logger::from_env();
  return logger;
}

}  // namespace brv
