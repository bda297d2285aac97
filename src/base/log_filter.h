// The log filter read from BRIVANTALE_LOG. Directives are separated by commas; each is a level ("info"),
// "target=level" or a bare target (every level for it). A target covers itself and every target below
// it by "::" (brivantale covers brivantale::host); the longest matching target wins, a bare level
// covers targets no directive names, and with no directive at all nothing passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brv {

// In order of verbosity; kOff lets nothing through.
enum class LogLevel : uint8_t { kOff = 0, kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

const char* log_level_name(LogLevel level);  // "ERROR", "WARN", ...

struct LogDirective {
  std::string target;  // empty: the default for targets no other directive names
  LogLevel level;
  bool operator==(const LogDirective&) const = default;
};

class LogFilter {
 public:
  LogFilter() = default;  // no directives: nothing passes
  explicit LogFilter(std::vector<LogDirective> directives) : directives_(std::move(directives)) {}

  // Every text that is not a valid filter gives nullopt.
  static std::optional<LogFilter> parse(std::string_view text);
  // The filter of the process: the variable's text when it is set, valid UTF-8 and parses; "warn"
  // otherwise. `value` is null when the variable is unset.
  static LogFilter from_env_value(const char* value);

  bool enabled(LogLevel level, std::string_view target) const;
  const std::vector<LogDirective>& directives() const { return directives_; }

 private:
  std::vector<LogDirective> directives_;
};

}  // namespace brv
