/*
 * Parses the comma-separated filter text into directives and decides from them whether an event
 * passes. Parsing is all or nothing: one bad item rejects the whole text, and from_env_value then
 * falls back to warnings and errors. The directives keep their written order, which enabled relies
 * on to settle ties between equal targets.
 */
#include "base/log_filter.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"

namespace brv {
namespace {

std::optional<LogLevel> parse_level(std::string_view s) {
  std::string lower(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "off") return LogLevel::kOff;
  if (lower == "error") return LogLevel::kError;
  if (lower == "warn") return LogLevel::kWarn;
  if (lower == "info") return LogLevel::kInfo;
  if (lower == "debug") return LogLevel::kDebug;
  if (lower == "trace") return LogLevel::kTrace;
  return std::nullopt;
}

// Module-path targets: identifiers joined by "::" (also "-" and "." as crate names may carry them).
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Matches whole path segments: "brivantale" covers "brivantale::host" but not "brivantalex", where
// the text after the prefix is not "::". An empty directive covers everything.
bool covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return "ERROR";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kTrace: return "TRACE";
    case LogLevel::kOff: break;
  }
  return "OFF";
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  std::vector<LogDirective> out;
  while (true) {
    const size_t comma = text.find(',');
    // Without a comma, find gives npos and substr takes the whole rest.
    const std::string_view item = trim_ascii(text.substr(0, comma));
    // Empty items are skipped, so "a=off,," is valid and empty text gives a filter without
    // directives.
    if (!item.empty()) {
      const size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        // Levels are tried first, so a bare "info" is never a target; a target of that name needs
        // the form "info=trace".
        if (auto level = parse_level(item)) {
          out.push_back({"", *level});
        } else if (valid_target(item)) {
          out.push_back({std::string(item), LogLevel::kTrace});
        } else {
          return std::nullopt;
        }
      } else {
        const std::string_view target = trim_ascii(item.substr(0, eq));
        // The split is at the first "=", so in "a=b=info" the level text is "b=info", which is
        // refused.
        const auto level = parse_level(trim_ascii(item.substr(eq + 1)));
        if (!valid_target(target) || !level) return std::nullopt;
        out.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return LogFilter(std::move(out));
}

LogFilter LogFilter::from_env_value(const char* value) {
  if (value != nullptr && is_valid_utf8(value)) {
    // Text that is set but empty parses, so it silences the log and does not fall back to warn.
    if (auto parsed = parse(value)) return std::move(*parsed);
  }
  return LogFilter({{"", LogLevel::kWarn}});
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  // kOff is the lowest value and would pass the comparison at the end against any directive.
  if (level == LogLevel::kOff) return false;
  const LogDirective* best = nullptr;
  for (const LogDirective& d : directives_) {
    // Later directives replace earlier ones of the same target; a longer target beats a shorter one.
    if (covers(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  return best != nullptr && level <= best->level;
}

}  // namespace brv
