// A temporary folder for running the project's shell scripts for real with stand-ins: programs put
// in its bin/ come first on PATH, so a script's calls of cmake, ninja, dpkg-query or apt-get reach
// scripts the test wrote and not the machine's tools.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/result.h"
#include "test_process.h"

namespace brv::testing {

inline std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ScriptSandbox {
 public:
  ScriptSandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brv-script-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~ScriptSandbox() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  ScriptSandbox(const ScriptSandbox&) = delete;
  ScriptSandbox& operator=(const ScriptSandbox&) = delete;

  bool ok() const { return !dir_.empty(); }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path bin() const { return dir_ / "bin"; }

  // Writes an executable file, making its folders.
  static void write_script(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  // A stand-in program in bin/.
  void stand_in(const std::string& name, const std::string& body) const {
    write_script(bin() / name, "#!/bin/sh\n" + body);
  }

  // `bash SCRIPT ARGS...` started in `cwd`, with bin/ first on PATH; bounded by `deadline`.
  Result<ProcessResult> run_bash(const std::filesystem::path& cwd, std::vector<std::string> script_and_args,
                                 std::chrono::milliseconds deadline = 30s) const {
    SpawnOptions options;
    options.argv = {"/bin/bash", "-c", "cd \"$1\" && shift && exec bash \"$@\"", "bash", cwd.string()};
    options.argv.insert(options.argv.end(), script_and_args.begin(), script_and_args.end());
    const char* path = std::getenv("PATH");
    options.env = {{"PATH", bin().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
    return run_process(std::move(options), {}, deadline);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace brv::testing
