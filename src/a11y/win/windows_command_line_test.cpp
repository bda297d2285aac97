/*
 * Checks the quoting in two ways: fixed pairs of input and quoted text, and a round trip in which
 * a small splitter takes the built line apart again. The splitter knows only the rules for
 * arguments, so the round trip cuts the program name off first.
 */
#include "a11y/win/windows_command_line.h"

#include <gtest/gtest.h>

#include "a11y/win/uia_script.h"

namespace brv {
namespace {

// The C runtime's argument splitting (the rules CommandLineToArgvW follows for arguments after the
// program name), used to check that quoting round-trips.
std::vector<std::string> split_windows_arguments(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      // Backslashes count as escapes only before a quote. An even run gives half as many and the
      // quote switches quoting; an odd run also gives half, rounded down, and the quote is
      // literal, so three and a quote give one backslash and a quote.
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    // Pushed even when empty, so a bare pair of quotes comes back as an empty argument.
    out.push_back(std::move(arg));
  }
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  // In the backslash-quote case one backslash stands before the quote, so 1 * 2 + 1 = 3 are
  // written.
  const std::pair<std::string, std::string> cases[] = {
      {"-NoProfile", "-NoProfile"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\\b", "a\\b"},
      {"a\"b", "\"a\\\"b\""},
      {"a b\\", "\"a b\\\\\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"line1\nline2", "\"line1\nline2\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_windows_argument(arg), quoted) << arg;
}

TEST(WindowsCommandLine, ArgumentsRoundTrip) {
  std::vector<std::string> args = {"-NoProfile", "", "two words", "tab\there", "x\\\\\"y", "end\\\\",
                                   "\"", "\\\\server\\share\\", "caf\xC3\xA9"};
  for (const std::string& a : uia_reader_arguments()) args.push_back(a);
  const std::string line = build_windows_command_line("C:\\Program Files\\x\\powershell.exe", args);
  const std::string program = "\"C:\\Program Files\\x\\powershell.exe\"";
  ASSERT_EQ(line.substr(0, program.size()), program);
  EXPECT_EQ(split_windows_arguments(line.substr(program.size())), args);
}

}  // namespace
}  // namespace brv
