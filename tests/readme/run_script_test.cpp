// scripts/run.sh as a caller in another folder meets it: the build steps run in the checkout, the
// program runs in the caller's folder with the arguments given, so a relative path given to the
// program (`ai shot s.png`) lands where the caller is. The script runs for real in a copy of the
// checkout whose installer, cmake and program are stand-ins.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "readme_commands.h"
#include "test_process.h"

namespace brv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_script(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms::owner_all);
}

TEST(RunScript, ProgramRunsInTheCallersFolderWithItsArguments) {
  std::string tmpl = (fs::temp_directory_path() / "brv-run-script-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const fs::path checkout = dir / "checkout", caller = dir / "caller with space", bin = dir / "bin";
  fs::create_directories(caller);

  const std::string script = read_file(BRV_RUN_SCRIPT);
  Result<std::string> program = testing::exec_target(script);
  ASSERT_TRUE(program.ok()) << program.error().joined();
  write_script(checkout / "scripts" / "run.sh", script);
  // The stand-ins: the build steps note the folder they ran in, the program prints its folder and
  // arguments, one a line.
  const fs::path log = dir / "build-steps.log";
  write_script(checkout / "scripts" / "install-deps.sh", "pwd >> '" + log.string() + "'\n");
  write_script(bin / "cmake", "#!/bin/sh\npwd >> '" + log.string() + "'\n");
  write_script(checkout / *program, "#!/bin/sh\npwd\nprintf '%s\\n' \"$@\"\n");

  const fs::path old_cwd = fs::current_path();
  fs::current_path(caller);
  testing::SpawnOptions options;
  options.argv = {"/bin/bash", (checkout / "scripts" / "run.sh").string(), "ai", "shot", "s p.png"};
  options.env = {{"PATH", bin.string() + ":" + std::getenv("PATH")}};
  Result<testing::ProcessResult> r = testing::run_process(std::move(options), {}, 30s);
  fs::current_path(old_cwd);
  ASSERT_TRUE(r.ok()) << r.error().joined();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_EQ(r->out, caller.string() + "\nai\nshot\ns p.png\n");
  const std::string c = checkout.string();
  EXPECT_EQ(read_file(log), c + "\n" + c + "\n" + c + "\n") << "the build steps did not all run in the checkout";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace brv
