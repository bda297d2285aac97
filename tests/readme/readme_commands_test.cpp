// How the README test reads commands: a block from another section, or a command it cannot run
// verbatim, must never be taken for part of the first try.
#include "readme_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brv::testing {
namespace {

TEST(ReadmeCommands, SectionBlocksStopAtTheNextHeadingOfTheSameLevel) {
  const std::string markdown =
      "# Title\n"
      "```sh\nbefore\n```\n"
      "## First try\n"
      "text\n"
      "```sh\none\ntwo\n```\n"
      "### Inner heading stays in the section\n"
      "```json\n{}\n```\n"
      "```\n## not a heading inside a block\n```\n"
      "## Next\n"
      "```sh\nafter\n```\n";
  Result<std::vector<CodeBlock>> blocks = section_code_blocks(markdown, "## First try");
  ASSERT_TRUE(blocks.ok()) << blocks.error().joined();
  // The blocks under "# Title" and "## Next" are left out, while the level 3 heading does not end
  // the level 2 section.
  ASSERT_EQ(blocks->size(), 3u);
  EXPECT_EQ((*blocks)[0].info, "sh");
  EXPECT_EQ((*blocks)[0].lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ((*blocks)[1].info, "json");
  // Inside a fence this line is content; outside one, its level 2 would have ended the section.
  EXPECT_EQ((*blocks)[2].lines, (std::vector<std::string>{"## not a heading inside a block"}));

  EXPECT_FALSE(section_code_blocks(markdown, "## Missing").ok());
  // The heading is found here, so the refusal comes from the fence that never closes.
  EXPECT_FALSE(section_code_blocks("## First try\n```sh\nopen\n", "## First try").ok());
}

TEST(ReadmeCommands, OnlyPlainWordsAfterAKnownLauncherAreRun) {
  const std::vector<std::vector<std::string>> launchers = {{"bash", "scripts/run.sh"}, {"build/x/prog"}};
  struct Case {
    const char* line;
    std::vector<std::string> args;  // empty: refused
  };
  // The third and fourth lines fail on the launcher. The six after them start with a known
  // launcher, so just their shell syntax can get them refused.
  const Case cases[] = {
      {"bash scripts/run.sh --lan-only join BRIV-... --headless", {"--lan-only", "join", "BRIV-...", "--headless"}},
      {"  build/x/prog   ai status ", {"ai", "status"}},
      {"brivantale ai status", {}},
      {"bash scripts/other.sh ai status", {}},
      {"bash scripts/run.sh ai type \"two words\"", {}},
      {"bash scripts/run.sh ai shot $OUT", {}},
      {"bash scripts/run.sh ai status | head", {}},
      {"bash scripts/run.sh host > log", {}},
      {"bash scripts/run.sh host \\", {}},
      {"bash scripts/run.sh host & bash scripts/run.sh join x", {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> args = program_arguments(c.line, launchers);
    // An empty list marks a refusal, so a line with the launcher alone, which succeeds with no
    // arguments, cannot be expressed in this table.
    if (c.args.empty()) {
      EXPECT_FALSE(args.ok()) << c.line;
    } else {
      // Ends the test here on an error, before the next line reads the value.
      ASSERT_TRUE(args.ok()) << c.line << ": " << args.error().joined();
      EXPECT_EQ(*args, c.args) << c.line;
    }
  }
}

}  // namespace
}  // namespace brv::testing
