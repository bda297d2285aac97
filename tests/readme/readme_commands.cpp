/*
 * Turns README and launcher-script text into pieces a test can run. The Markdown scan yields code
 * blocks, whose lines can go one at a time to the argument extraction, and the exec lookup gives a
 * program path that can serve there as a launcher. Nothing is kept between calls, and unusable
 * input comes back as a kInvalidInput error.
 */
#include "readme_commands.h"

#include <algorithm>
#include <sstream>

namespace brv::testing {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    // With CRLF endings, a leftover carriage return would break the exact heading comparison and
    // stay in the block's lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) words.push_back(std::move(word));
  return words;
}

// The level of a heading line ("## x" is 2), 0 for other lines.
size_t heading_level(std::string_view line) {
  size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  return level > 0 && level < line.size() && line[level] == ' ' ? level : 0;
}

}  // namespace

Result<std::vector<CodeBlock>> section_code_blocks(std::string_view markdown, std::string_view heading) {
  const size_t level = heading_level(heading);
  std::vector<CodeBlock> blocks;
  bool in_section = false;
  bool found = false;
  bool in_fence = false;
  bool keep = false;  // the open block lies in the section
  for (const std::string& line : lines_of(markdown)) {
    const bool fence = line.rfind("```", 0) == 0;
    if (in_fence) {
      if (fence) {
        in_fence = false;
      } else if (keep) {
        blocks.back().lines.push_back(line);
      }
    } else if (fence) {
      in_fence = true;
      // Blocks outside the section are followed but not stored, so a shell comment such as "# x"
      // in them is not taken for a heading.
      keep = in_section;
      if (keep) {
        const std::vector<std::string> info = words_of(std::string_view(line).substr(3));
        blocks.push_back({info.empty() ? "" : info[0], {}});
      }
    } else if (line == heading) {
      // Tested before the level check, so a repeat of the same heading continues the section
      // instead of ending it.
      in_section = found = true;
    } else if (in_section && heading_level(line) > 0 && heading_level(line) <= level) {
      // The rest of the document is not read, so a fence left open further down is no error.
      break;
    }
  }
  if (!found) return Error("no heading \"" + std::string(heading) + "\"", ErrorKind::kInvalidInput);
  if (in_fence) return Error("a code block is left open", ErrorKind::kInvalidInput);
  return blocks;
}

Result<std::vector<std::string>> program_arguments(std::string_view line,
                                                   const std::vector<std::vector<std::string>>& launchers) {
  const std::string text(line);
  if (text.find_first_of("'\"\\$`|&;<>(){}*?~#") != std::string::npos) {
    return Error("\"" + text + "\" uses shell syntax that this test does not run", ErrorKind::kInvalidInput);
  }
  std::vector<std::string> words = words_of(line);
  for (const std::vector<std::string>& launcher : launchers) {
    // The size check keeps std::equal from reading past the end of words. A line holding just the
    // launcher succeeds with an empty list.
    if (words.size() >= launcher.size() && std::equal(launcher.begin(), launcher.end(), words.begin())) {
      words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(launcher.size()));
      return words;
    }
  }
  return Error("\"" + text + "\" does not start the program the way the README says it is started",
               ErrorKind::kInvalidInput);
}

Result<std::string> exec_target(std::string_view script) {
  for (const std::string& line : lines_of(script)) {
    const std::vector<std::string> words = words_of(line);
    if (words.size() != 3 || words[0] != "exec" || words[2] != "\"$@\"") continue;
    // A path that starts from a variable holding the checkout ("$checkout"/build/...) is the rest of
    // it, relative to the checkout.
    const std::string& path = words[1];
    if (path.rfind('$', 0) != 0 && path.rfind("\"$", 0) != 0) return path;
    const size_t slash = path.find('/');
    // A variable with no slash after it ends the search with the error below, even if a later exec
    // line would match.
    if (slash == std::string::npos) break;
    // "$checkout"/build/x/prog is cut after its first slash, giving build/x/prog.
    return path.substr(slash + 1);
  }
  return Error("no line `exec PATH \"$@\"`", ErrorKind::kInvalidInput);
}

}  // namespace brv::testing
