// scripts/install-deps.sh run for real against stand-ins of dpkg-query, apt-get and sudo: one
// package query for the whole list, nothing installed when nothing is missing, exactly the missing
// packages installed otherwise, and the run group free of what only the tests need.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "script_sandbox.h"

namespace brv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_word(const std::string& line, const std::string& word) {
  return (" " + line + " ").find(" " + word + " ") != std::string::npos;
}

TEST(InstallDeps, QueriesOnceAndInstallsOnlyWhatIsMissing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* unknown;  // packages dpkg does not know
    const char* removed;  // packages removed with their configuration left
    int exit_code;
    int queries;           // dpkg-query calls
    const char* apt_tail;  // the end of the apt-get install line, or "" for no apt-get call at all
  };
  const Case cases[] = {
      {"the run group, all present", {"run"}, "", "", 0, 1, ""},
      {"the test group, all present", {"test"}, "", "", 0, 1, ""},
      {"no group is the test group", {}, "", "", 0, 1, ""},
      {"one unknown, one removed", {"run"}, "libsodium-dev", "cmake", 0, 1,
       "install --no-install-recommends cmake libsodium-dev"},
      {"an unknown group", {"tests"}, "", "", 2, 0, ""},
  };
  const fs::path script = fs::path(BRV_RUN_SCRIPT).parent_path() / "install-deps.sh";
  std::string run_query, test_query;  // the dpkg-query arguments of each group

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptSandbox box;
    ASSERT_TRUE(box.ok());
    const fs::path queries = box.dir() / "dpkg-query.log", apt = box.dir() / "apt-get.log";
    box.stand_in("dpkg-query",
                 "printf '%s\\n' \"$*\" >> '" + queries.string() + "'\nshift 2\nrc=0\nfor p in \"$@\"; do\n"
                 "  case ' " + c.unknown + " ' in *\" $p \"*) echo \"no packages found matching $p\" >&2; rc=1; continue;; esac\n"
                 "  case ' " + c.removed + " ' in *\" $p \"*) echo \"$p deinstall ok config-files\"; continue;; esac\n"
                 "  echo \"$p install ok installed\"\ndone\nexit $rc\n");
    box.stand_in("apt-get", "printf '%s\\n' \"$*\" >> '" + apt.string() + "'\n");
    box.stand_in("sudo", "exec \"$@\"\n");
    std::vector<std::string> argv = {script.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());

    Result<testing::ProcessResult> r = box.run_bash(box.dir(), argv);
    ASSERT_TRUE(r.ok()) << r.error().joined();
    EXPECT_EQ(r->exit_code, c.exit_code) << r->err;
    const std::vector<std::string> query_lines = lines_of(testing::read_text_file(queries));
    ASSERT_EQ(static_cast<int>(query_lines.size()), c.queries);
    const std::vector<std::string> apt_lines = lines_of(testing::read_text_file(apt));
    if (std::string(c.apt_tail).empty()) {
      EXPECT_TRUE(apt_lines.empty()) << apt_lines.front();
    } else {
      ASSERT_EQ(apt_lines.size(), 2u);
      EXPECT_TRUE(has_word(apt_lines[0], "update")) << apt_lines[0];
      EXPECT_TRUE(apt_lines[1].ends_with(c.apt_tail)) << apt_lines[1];
    }
    if (c.args == std::vector<std::string>{"run"} && std::string(c.apt_tail).empty()) run_query = query_lines[0];
    if (c.args == std::vector<std::string>{"test"}) test_query = query_lines[0];
  }

  // The run group builds and runs the program; the test group adds what only the tests need.
  for (const char* p : {"cmake", "ninja-build", "libngtcp2-dev", "libglfw3-dev", "fonts-inter"}) {
    EXPECT_TRUE(has_word(run_query, p)) << "the run group lacks " << p;
    EXPECT_TRUE(has_word(test_query, p)) << "the test group lacks " << p;
  }
  for (const char* p : {"wine", "g++-mingw-w64-x86-64-posix", "clang-14", "tesseract-ocr", "imagemagick", "xvfb",
                        "libgtest-dev", "libbenchmark-dev"}) {
    EXPECT_FALSE(has_word(run_query, p)) << "the run group installs the tests' " << p;
    EXPECT_TRUE(has_word(test_query, p)) << "the test group lacks " << p;
  }
}

}  // namespace
}  // namespace brv
