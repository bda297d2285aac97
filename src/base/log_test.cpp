/*
 * Tests filter parsing, the choice between directives, the environment fallbacks and the finished
 * log line. The loggers and filters are built directly from literals, so neither the real
 * environment nor standard error plays a part. A captured vector and a fixed clock make the output
 * exact.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

using L = LogLevel;

TEST(LogFilterTest, ParsesDirectivesAndRefusesInvalidText) {
  struct Case {
    const char* text;
    // nullopt means that parse must refuse the text; an empty vector means that it is accepted but
    // yields no directives.
    std::optional<std::vector<LogDirective>> want;
  };
  const Case cases[] = {
      {"warn", std::vector<LogDirective>{{"", L::kWarn}}},
      {"INFO", std::vector<LogDirective>{{"", L::kInfo}}},
      {"", std::vector<LogDirective>{}},
      {"brivantale::host=debug, error", std::vector<LogDirective>{{"brivantale::host", L::kDebug}, {"", L::kError}}},
      {"brivantale", std::vector<LogDirective>{{"brivantale", L::kTrace}}},
      {"a=off,,", std::vector<LogDirective>{{"a", L::kOff}}},
      {"verbose=loud", std::nullopt},
      {"=warn", std::nullopt},
      {"a=", std::nullopt},
      {"a b", std::nullopt},
      {"a[span]=info", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = LogFilter::parse(c.text);
    // Stops at a mismatch, so below this line c.want holds a value whenever parsed does.
    ASSERT_EQ(parsed.has_value(), c.want.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->directives(), *c.want) << c.text;
    }
  }
}

TEST(LogFilterTest, LongestTargetByPathSegmentsWins) {
  const LogFilter f = *LogFilter::parse("warn,brivantale=info,brivantale::host=error");
  EXPECT_TRUE(f.enabled(L::kInfo, "brivantale"));
  EXPECT_TRUE(f.enabled(L::kInfo, "brivantale::viewer"));
  // The longer target replaces the shorter one even though it is stricter: "brivantale=info" would
  // have let this warning through.
  EXPECT_FALSE(f.enabled(L::kWarn, "brivantale::host"));
  EXPECT_TRUE(f.enabled(L::kError, "brivantale::host::capture"));
  EXPECT_FALSE(f.enabled(L::kInfo, "brivantalex"));  // not a path prefix: the default applies
  EXPECT_TRUE(f.enabled(L::kWarn, "brivantalex"));
  EXPECT_FALSE(f.enabled(L::kInfo, "other"));

  // A bare target sets no default, so other targets are blocked even at error level.
  const LogFilter targeted_only = *LogFilter::parse("brivantale::host");
  EXPECT_TRUE(targeted_only.enabled(L::kTrace, "brivantale::host"));
  EXPECT_FALSE(targeted_only.enabled(L::kError, "brivantale::viewer"));
}

TEST(LogFilterTest, EnvironmentValueFallsBackToWarn) {
  // Probes both sides of the threshold, since a filter that passes everything would also accept
  // the warning.
  const auto warns_only = [](const LogFilter& f) {
    return f.enabled(L::kWarn, "x") && !f.enabled(L::kInfo, "x");
  };
  EXPECT_TRUE(warns_only(LogFilter::from_env_value(nullptr)));
  EXPECT_TRUE(warns_only(LogFilter::from_env_value("not a filter!")));
  // The valid "info" item does not survive the bad byte after it; the whole value is discarded.
  EXPECT_TRUE(warns_only(LogFilter::from_env_value("info,\xFF")));
  // An empty value is a valid filter with no directives, unlike an unset one, so even errors are
  // dropped.
  const LogFilter empty = LogFilter::from_env_value("");
  EXPECT_FALSE(empty.enabled(L::kError, "brivantale::host"));
  EXPECT_TRUE(LogFilter::from_env_value("debug").enabled(L::kDebug, "x"));
}

TEST(LoggerTest, WritesOneFilteredEscapedLinePerEvent) {
  std::vector<std::string> lines;
  // The writer collects lines instead of printing them, and the clock returns one constant, so
  // both lines carry the same timestamp.
  const Logger logger(*LogFilter::parse("warn"), /*color=*/false,
                      [&](std::string_view l) { lines.emplace_back(l); },
                      [] { return uint64_t{1'767'322'445'678'901}; });
  logger.log(L::kWarn, "brivantale::host", "capture error: a\nb");
  logger.log(L::kInfo, "brivantale::host", "dropped");
  logger.log(L::kError, "x", "boom");
  ASSERT_EQ(lines.size(), 2u);
  // The newline inside the message comes out as a backslash and an "n"; the only real newline ends
  // the line. WARN is padded to five columns, which gives the two spaces before it.
  EXPECT_EQ(lines[0], "2026-01-02T02:54:05.678901Z  WARN brivantale::host: capture error: a\\nb\n");
  EXPECT_EQ(lines[1], "2026-01-02T02:54:05.678901Z ERROR x: boom\n");
}

TEST(LoggerTest, ColoursFollowNoColor) {
  EXPECT_TRUE(log_color_from_env_value(nullptr));
  EXPECT_TRUE(log_color_from_env_value(""));
  // A value that is not valid UTF-8 counts as unset, so colours stay on.
  EXPECT_TRUE(log_color_from_env_value("\xFF"));
  EXPECT_FALSE(log_color_from_env_value("1"));
  EXPECT_NE(format_log_line(0, L::kWarn, "t", "m", true).find("\x1b["), std::string::npos);
  // Timestamp 0 checks the epoch itself and the zero padding of every date and time field.
  EXPECT_EQ(format_log_line(0, L::kWarn, "t", "m", false), "1970-01-01T00:00:00.000000Z  WARN t: m\n");
}

}  // namespace
}  // namespace brv
