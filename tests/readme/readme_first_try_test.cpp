// The README's first try, run as a newcomer pastes it. The commands are read from the "First try"
// section of README.md, not copied here: the launcher (`bash scripts/run.sh`, or the program's path
// that script runs) becomes the built program, and the code the host prints takes the place of
// `BRIV-...`. The host and the viewer run as written; the `ai` commands must see a connected session,
// once its first picture has arrived save a PNG, and the agent's MCP entry shown there must reach the
// viewer from a stripped environment.
// Only the environment is the test's own: a temporary HOME, working folder and discovery file, so runs
// side by side do not meet.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "readme_commands.h"
#include "test_process.h"
#include "wait/eventually.h"

extern char** environ;

namespace brv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::SpawnOptions;
using testing::TestProcess;

// Start-up bound for sanitizer builds on a busy machine; a hang guard, not a figure under test.
constexpr auto kStart = 60s;
constexpr const char* kCodePlaceholder = "BRIV-...";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The README's commands by what they start. Each holds the program's arguments.
struct FirstTry {
  std::vector<std::vector<std::string>> hosts, joins, ai;
  std::vector<nlohmann::json> json_blocks;
};

// The subcommand: the first argument that names one.
std::string subcommand_of(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "host" || a == "join" || a == "ai") return a;
  }
  return {};
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// What an agent leaves of the environment when it starts an MCP server: the changes that unset every
// variable but PATH (and the sanitizers' settings, which belong to this test run), with a HOME of the
// test's own.
std::vector<std::pair<std::string, std::optional<std::string>>> stripped_environment(const fs::path& home) {
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "PATH" && name.find("SAN_OPTIONS") == std::string::npos) env.emplace_back(name, std::nullopt);
  }
  env.emplace_back("HOME", home.string());
  return env;
}

// An MCP client's first steps on the server's standard streams, then a call of the status tool: the
// reply to that call, or nothing when the server ends or stalls first.
std::optional<nlohmann::json> call_status_tool(TestProcess& server) {
  const Status sent = server.write_stdin(
      "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-11-25\","
      "\"capabilities\":{},\"clientInfo\":{\"name\":\"readme\",\"version\":\"1\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"brivantale_status\","
      "\"arguments\":{}}}\n");
  if (!sent.ok()) return std::nullopt;
  while (std::optional<std::string> line = server.read_stdout_line(kStart)) {
    nlohmann::json j = nlohmann::json::parse(*line, nullptr, /*allow_exceptions=*/false);
    if (j.is_object() && j.contains("id") && j["id"] == 1) return j;
  }
  return std::nullopt;
}

// The commands and the JSON of the README's first try, sorted by what they start.
void read_first_try(const std::string& program_path, FirstTry* out) {
  Result<std::vector<testing::CodeBlock>> blocks = testing::section_code_blocks(read_file(BRV_README), "## First try");
  ASSERT_TRUE(blocks.ok()) << "README.md: " << blocks.error().joined();
  const std::vector<std::vector<std::string>> launchers = {{"bash", "scripts/run.sh"}, {program_path}};
  for (const testing::CodeBlock& block : *blocks) {
    if (block.info == "json") {
      std::string text;
      for (const std::string& line : block.lines) text += line + "\n";
      nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      ASSERT_FALSE(j.is_discarded()) << "README.md: a json block does not parse:\n" << text;
      out->json_blocks.push_back(std::move(j));
      continue;
    }
    ASSERT_TRUE(block.info == "sh") << "README.md: a code block of kind \"" << block.info << "\" in the first try";
    for (const std::string& line : block.lines) {
      if (line.find_first_not_of(" \t") == std::string::npos || line.rfind('#', 0) == 0) continue;
      Result<std::vector<std::string>> args = testing::program_arguments(line, launchers);
      ASSERT_TRUE(args.ok()) << "README.md: " << args.error().joined();
      const std::string sub = subcommand_of(*args);
      if (sub == "host") {
        out->hosts.push_back(*args);
      } else if (sub == "join") {
        out->joins.push_back(*args);
      } else if (sub == "ai") {
        out->ai.push_back(*args);
      } else {
        FAIL() << "README.md: the test does not know how to run \"" << line << "\"";
      }
    }
  }
}

class ReadmeFirstTry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string run_script = read_file(BRV_RUN_SCRIPT);
    Result<std::string> program = testing::exec_target(run_script);
    ASSERT_TRUE(program.ok()) << "scripts/run.sh: " << program.error().joined();
    s_.program_path = *program;

    read_first_try(s_.program_path, &s_.first_try);
    if (HasFatalFailure()) return;
    ASSERT_EQ(s_.first_try.hosts.size(), 1u) << "README.md: the first try starts one host";
    ASSERT_EQ(s_.first_try.joins.size(), 1u) << "README.md: the first try starts one viewer";

    std::string tmpl = (fs::temp_directory_path() / "brv-readme-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    s_.dir = tmpl;
    fs::create_directories(home());
    fs::create_directories(work());
    // `ai shot` writes into the current folder, as it does for the reader.
    s_.old_cwd = fs::current_path();
    fs::current_path(work());

    s_.host = spawn(s_.first_try.hosts[0], {});
    ASSERT_NE(s_.host, nullptr);
    std::optional<std::string> line;
    while ((line = s_.host->read_stdout_line(kStart)) && line->rfind("CODE: ", 0) != 0) {
    }
    ASSERT_TRUE(line) << "the host printed no \"CODE: \" line:\n" << s_.host->stdout_text() << s_.host->stderr_text();
    const std::string code = line->substr(6);

    std::vector<std::string> join = s_.first_try.joins[0];
    bool placed = false;
    for (std::string& a : join) {
      if (a != kCodePlaceholder) continue;
      a = code;
      placed = true;
    }
    ASSERT_TRUE(placed) << "README.md: the join command has no " << kCodePlaceholder << " to replace by the code";
    s_.viewer = spawn(join, {{"BRIVANTALE_BRIDGE_FILE", bridge_file().string()}});
    ASSERT_NE(s_.viewer, nullptr);
  }

  static void TearDownTestSuite() {
    // Ctrl+C, as the README says; whatever still runs after that is killed with its object.
    for (TestProcess* p : {s_.viewer.get(), s_.host.get()}) {
      if (p == nullptr) continue;
      p->send_signal(SIGINT);
      p->wait(15s);
    }
    s_.viewer.reset();
    s_.host.reset();
    std::error_code ec;
    if (!s_.old_cwd.empty()) fs::current_path(s_.old_cwd, ec);
    if (!s_.dir.empty()) fs::remove_all(s_.dir, ec);
    s_ = {};
  }

  static fs::path home() { return s_.dir / "home"; }
  static fs::path work() { return s_.dir / "work"; }
  static fs::path bridge_file() { return s_.dir / "viewer-bridge.json"; }

  // The built program with the README's arguments; HOME is the test's own.
  static std::unique_ptr<TestProcess> spawn(std::vector<std::string> args,
                                            std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    SpawnOptions options;
    options.argv = std::move(args);
    options.argv.insert(options.argv.begin(), BRV_BRIVANTALE_EXE);
    options.env = std::move(env);
    options.env.emplace_back("HOME", home().string());
    auto spawned = TestProcess::Spawn(std::move(options));
    if (!spawned.ok()) {
      ADD_FAILURE() << spawned.error().joined();
      return nullptr;
    }
    return std::move(spawned).value();
  }

  // The built program with these arguments, run to its end beside the viewer.
  static ProcessResult run_program(const std::vector<std::string>& args) {
    SpawnOptions options;
    options.argv = args;
    options.argv.insert(options.argv.begin(), BRV_BRIVANTALE_EXE);
    options.env = {{"HOME", home().string()}, {"BRIVANTALE_BRIDGE_FILE", bridge_file().string()}};
    Result<ProcessResult> r = testing::run_process(std::move(options), {}, 60s);
    if (!r.ok()) {
      ADD_FAILURE() << r.error().joined();
      return {};
    }
    return std::move(r).value();
  }

  // Runs a status command (the README's, or the plain one) until it reports a connected session that
  // has received its first picture: what a user sees before saving a shot, which fails before it.
  static ::testing::AssertionResult wait_first_frame(const std::vector<std::string>& status = {"ai", "status"}) {
    ProcessResult last;
    // After one wait has run out, the others look once.
    const bool ready = testing::eventually(
        [&] {
          last = run_program(status);
          if (last.exit_code != 0 || last.out.find("\"message\": \"Connected=true") == std::string::npos) return false;
          nlohmann::json j = nlohmann::json::parse(last.out, nullptr, /*allow_exceptions=*/false);
          return j.is_object() && j["data"].is_object() && j["data"].value("frames_received", 0) > 0;
        },
        s_.never_ready ? 0s : kStart, 200ms);
    if (ready) return ::testing::AssertionSuccess();
    s_.never_ready = true;
    return ::testing::AssertionFailure() << "`" << joined(status)
                                         << "` never reported Connected=true with a frame received; last reply:\n"
                                         << last.out << last.err << "host:\n"
                                         << s_.host->stdout_text() << s_.host->stderr_text() << "viewer:\n"
                                         << s_.viewer->stderr_text();
  }

  struct Suite {
    std::string program_path;  // where scripts/run.sh puts the program, relative to the checkout
    FirstTry first_try;
    fs::path dir, old_cwd;
    std::unique_ptr<TestProcess> host, viewer;
    bool never_ready = false;
  };
  static Suite s_;
};

ReadmeFirstTry::Suite ReadmeFirstTry::s_;

TEST_F(ReadmeFirstTry, AiCommandsSeeTheSessionAndSaveAPng) {
  ASSERT_NE(s_.viewer, nullptr);
  bool status_seen = false, shot_seen = false;
  for (const std::vector<std::string>& args : s_.first_try.ai) {
    SCOPED_TRACE(joined(args));
    const auto ai = std::find(args.begin(), args.end(), "ai");
    const std::string tool = ai + 1 < args.end() ? *(ai + 1) : "";
    if (tool == "status") {
      // The session connects and its first picture arrives a moment after the viewer starts, as they
      // do while the reader switches terminals: the same command, again, until it says so.
      EXPECT_TRUE(wait_first_frame(args));
      status_seen = true;
      continue;
    }
    ProcessResult r = run_program(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    if (tool != "shot") continue;
    nlohmann::json record = nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(record.is_object() && record["path"].is_string()) << r.out;
    const std::string png = read_file(work() / record["path"].get<std::string>());
    ASSERT_GE(png.size(), 24u) << record["path"];
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    shot_seen = true;
  }
  EXPECT_TRUE(status_seen) << "README.md: the first try runs no `ai status`";
  EXPECT_TRUE(shot_seen) << "README.md: the first try runs no `ai shot`";
}

TEST_F(ReadmeFirstTry, McpEntryReachesTheViewerFromAStrippedEnvironment) {
  ASSERT_NE(s_.viewer, nullptr);
  ASSERT_TRUE(wait_first_frame());
  ASSERT_EQ(s_.first_try.json_blocks.size(), 1u) << "README.md: the first try shows one MCP entry";
  nlohmann::json shown = s_.first_try.json_blocks[0];
  ASSERT_TRUE(shown["mcpServers"].is_object() && shown["mcpServers"].size() == 1) << shown.dump(2);
  nlohmann::json entry = shown["mcpServers"].begin().value();

  // What `mcp-config` prints, but for the placeholder path and the "env" member the README adds.
  ProcessResult printed = run_program({"mcp-config"});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  nlohmann::json config = nlohmann::json::parse(printed.out);
  ASSERT_EQ(config["mcpServers"].begin().key(), shown["mcpServers"].begin().key());
  nlohmann::json expected = config["mcpServers"].begin().value();
  nlohmann::json comparable = entry;
  comparable.erase("env");
  comparable["command"] = expected["command"];
  EXPECT_EQ(comparable, expected) << "README.md's entry:\n" << entry.dump(2) << "\nmcp-config:\n" << printed.out;
  const std::string command = entry.value("command", "");
  const std::string tail = "/" + s_.program_path;
  EXPECT_TRUE(command.size() > tail.size() && command.compare(command.size() - tail.size(), tail.size(), tail) == 0)
      << "README.md: the entry's command is not the program scripts/run.sh builds: " << command;
  ASSERT_TRUE(entry["env"].is_object() && entry["env"].contains("BRIVANTALE_BRIDGE_FILE")) << entry.dump(2);

  // Started the way an agent starts it: the entry's arguments and "env", and little else. This test's
  // viewer file takes the place of the example path.
  SpawnOptions options;
  options.argv = {BRV_BRIVANTALE_EXE};
  for (const auto& a : entry["args"]) options.argv.push_back(a.get<std::string>());
  options.env = stripped_environment(home());
  for (const auto& [name, value] : entry["env"].items()) {
    options.env.emplace_back(name,
                             name == "BRIVANTALE_BRIDGE_FILE" ? bridge_file().string() : value.get<std::string>());
  }
  auto spawned = TestProcess::Spawn(std::move(options));
  ASSERT_TRUE(spawned.ok()) << spawned.error().joined();
  TestProcess& server = **spawned;
  const std::optional<nlohmann::json> reply = call_status_tool(server);
  server.close_stdin();
  ASSERT_TRUE(reply) << server.stdout_text() << server.stderr_text();
  const nlohmann::json result = reply->value("result", nlohmann::json::object());
  const nlohmann::json content = result.value("content", nlohmann::json::array());
  ASSERT_FALSE(content.empty()) << reply->dump(2);
  EXPECT_EQ(content[0].value("text", "").rfind("Connected=true", 0), 0u) << reply->dump(2);
  EXPECT_EQ(result.value("isError", true), false) << reply->dump(2);
  const std::optional<int> status = server.wait(20s);
  ASSERT_TRUE(status) << "the MCP server outlived the end of its input";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server.stderr_text();
}

}  // namespace
}  // namespace brv
