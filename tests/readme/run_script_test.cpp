// scripts/run.sh as a caller in another folder meets it: the build steps run in the checkout, the
// program runs in the caller's folder with the arguments given, so a relative path given to the
// program (`ai shot s.png`) lands where the caller is. The script runs for real in a copy of the
// checkout whose installer, cmake and program are stand-ins. A second call with nothing missing and
// nothing changed skips the configure and prints nothing of the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "readme_commands.h"
#include "script_sandbox.h"
#include "test_process.h"

namespace brv {
namespace {

namespace fs = std::filesystem;

using testing::read_text_file;
using testing::ScriptSandbox;

TEST(RunScript, ProgramRunsInTheCallersFolderWithItsArguments) {
  ScriptSandbox box;
  ASSERT_TRUE(box.ok());
  const fs::path checkout = box.dir() / "checkout", caller = box.dir() / "caller with space";
  fs::create_directories(caller);

  const std::string script = read_text_file(BRV_RUN_SCRIPT);
  Result<std::string> program = testing::exec_target(script);
  ASSERT_TRUE(program.ok()) << program.error().joined();
  ScriptSandbox::write_script(checkout / "scripts" / "run.sh", script);
  // The stand-ins: the build steps note the folder they ran in, the program prints its folder and
  // arguments, one a line.
  const fs::path log = box.dir() / "build-steps.log";
  ScriptSandbox::write_script(checkout / "scripts" / "install-deps.sh", "pwd >> '" + log.string() + "'\n");
  box.stand_in("cmake", "pwd >> '" + log.string() + "'\n");
  ScriptSandbox::write_script(checkout / *program, "#!/bin/sh\npwd\nprintf '%s\\n' \"$@\"\n");

  Result<testing::ProcessResult> r =
      box.run_bash(caller, {(checkout / "scripts" / "run.sh").string(), "ai", "shot", "s p.png"});
  ASSERT_TRUE(r.ok()) << r.error().joined();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_EQ(r->out, caller.string() + "\nai\nshot\ns p.png\n");
  const std::string c = checkout.string();
  EXPECT_EQ(read_text_file(log), c + "\n" + c + "\n" + c + "\n") << "the build steps did not all run in the checkout";
}

// The build folder's cache as cmake writes it for run.sh's own configure line, one -D option a line
// (`KEY:TYPE=VALUE`); with `changed`, the first option holds another value.
std::string cache_for_run_script(const std::string& script, bool changed) {
  std::istringstream lines(script);
  std::string line, cache;
  while (std::getline(lines, line)) {
    if (line.find("cmake -S . -B build/release") == std::string::npos) continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word.rfind("-D", 0) != 0) continue;
      const size_t eq = word.find('=');
      cache += word.substr(2, eq - 2) + ":STRING=" + word.substr(eq + 1) + (changed && cache.empty() ? "-other" : "") + "\n";
    }
    break;
  }
  return cache;
}

TEST(RunScript, ConfiguresOnlyWhenNeededAndIsQuietWithNothingToBuild) {
  enum class Cache { kNone, kSame, kChanged };
  struct Case {
    const char* name;
    bool build_ninja;  // build/release/build.ninja exists
    Cache cache;       // build/release/CMakeCache.txt
    bool work;         // whether the build has something to do
    bool configures;
  };
  const Case cases[] = {
      {"a fresh checkout", false, Cache::kNone, true, true},
      {"a second call, nothing changed", true, Cache::kSame, false, false},
      {"a source changed", true, Cache::kSame, true, false},
      {"configured with other options", true, Cache::kChanged, false, true},
      {"an interrupted configure", false, Cache::kSame, false, true},
  };
  const std::string script = read_text_file(BRV_RUN_SCRIPT);
  Result<std::string> program = testing::exec_target(script);
  ASSERT_TRUE(program.ok()) << program.error().joined();
  ASSERT_NE(cache_for_run_script(script, false), "") << "no -D options on run.sh's configure line";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptSandbox box;
    ASSERT_TRUE(box.ok());
    const fs::path checkout = box.dir() / "checkout", log = box.dir() / "steps.log";
    ScriptSandbox::write_script(checkout / "scripts" / "run.sh", script);
    ScriptSandbox::write_script(checkout / "scripts" / "install-deps.sh",
                                         "echo \"install $*\" >> '" + log.string() + "'\n");
    ScriptSandbox::write_script(checkout / *program, "#!/bin/sh\necho program\n");
    // cmake says on standard output what cmake and ninja say: a configure, a build's progress, or
    // ninja's answer when there is nothing to do (after re-checking the globbed folders).
    const std::string build_says = c.work ? "[1/2] Re-checking globbed directories...\n[2/2] Building CXX object a.o\n"
                                          : "[0/2] Re-checking globbed directories...\nninja: no work to do.\n";
    box.stand_in("cmake", "if [ \"$1\" = --build ]; then\n  echo build >> '" + log.string() + "'\n  printf '" +
                              build_says + "'\nelse\n  echo configure >> '" + log.string() +
                              "'\n  echo '-- Build files have been written'\nfi\n");
    const fs::path build = checkout / "build" / "release";
    fs::create_directories(build);
    if (c.build_ninja) std::ofstream(build / "build.ninja") << "# generated\n";
    if (c.cache != Cache::kNone) {
      std::ofstream(build / "CMakeCache.txt") << "CMAKE_COMMAND:INTERNAL=/usr/bin/cmake\n"
                                              << cache_for_run_script(script, c.cache == Cache::kChanged);
    }

    Result<testing::ProcessResult> r = box.run_bash(box.dir(), {(checkout / "scripts" / "run.sh").string(), "--version"});
    ASSERT_TRUE(r.ok()) << r.error().joined();
    EXPECT_EQ(r->exit_code, 0) << r->err;
    EXPECT_EQ(r->out, "program\n") << "build output on standard output";
    EXPECT_EQ(read_text_file(log), std::string("install run\n") + (c.configures ? "configure\n" : "") + "build\n");
    if (c.work) {
      EXPECT_NE(r->err.find("[2/2] Building CXX object a.o\n"), std::string::npos) << r->err;
    } else if (!c.configures) {
      EXPECT_EQ(r->err, "") << "a call with nothing to do printed";
    }
  }
}

}  // namespace
}  // namespace brv
