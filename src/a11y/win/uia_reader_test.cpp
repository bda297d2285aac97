// The UI Automation reader against a stand-in for powershell that prints the cases of the output
// contract; the case is chosen by the name the stand-in is started under.
#include "a11y/win/uia_reader.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "a11y/win/uia_script.h"

namespace brv {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary directory, in which read_case places links named after the
// case to run.
class UiaReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brv-a11y-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Use each name once per test: create_symlink throws when the link already exists. The generous
  // default time-out keeps a slow machine from turning a good case into an empty tree.
  UiTree read_case(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const fs::path link = dir_ / name;
    fs::create_symlink(fs::path(BRV_TEST_SUPPORT_DIR) / "a11y" / "powershell_stand_in.sh", link);
    UiaReaderOptions options;
    options.program = link.string();
    options.timeout = timeout;
    // A fixed clock makes captured_us an exact value to compare.
    options.now_us = [] { return uint64_t{1234}; };
    const UiTreeProvider provider = make_uia_reader_provider(options);
    return (*provider)(1920, 1080);
  }

  fs::path dir_;
};

// Expected node for the plain search case; its value is nullopt and it is focused, but not a
// password.
UiNode search_node() { return UiNode{"ControlType.Edit", "Search", std::nullopt, 10, 20, 300, 30, true, false}; }

TEST_F(UiaReaderTest, FocusedElementBecomesOneNode) {
  // All three must give the same tree: a byte-order mark is stripped before parsing, and much text
  // on stderr must not fail the run.
  for (const char* name : {"search", "bom", "stderr-flood"}) {
    const UiTree t = read_case(name);
    EXPECT_EQ(t.active_window, "Search") << name;
    EXPECT_EQ(t.nodes, std::vector<UiNode>{search_node()}) << name;
    EXPECT_FALSE(t.password_field_focused);
    EXPECT_EQ(t.source, "windows-uia");
    EXPECT_EQ(t.captured_us, 1234u);
    EXPECT_EQ(t.screen_width, 1920u);
    EXPECT_EQ(t.screen_height, 1080u);
  }
}

TEST_F(UiaReaderTest, PasswordFieldsAreRedactedAndFlagged) {
  for (const char* name : {"password", "named-password"}) {
    const UiTree t = read_case(name);
    ASSERT_EQ(t.nodes.size(), 1u) << name;
    EXPECT_TRUE(t.nodes[0].is_password) << name;
    EXPECT_FALSE(t.nodes[0].value.has_value()) << name;
    // Derived from the nodes after sanitising, so a field recognised only by its texts counts here
    // too.
    EXPECT_TRUE(t.password_field_focused) << name;
  }
}

// Multi-byte text must come through the child's output and the JSON parser byte for byte, and
// coordinates may be negative.
TEST_F(UiaReaderTest, NonAsciiTextAndArrayNodesRead) {
  const UiTree t = read_case("non-ascii");
  const std::string cafe = "Caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  EXPECT_EQ(t.active_window, cafe);
  ASSERT_EQ(t.nodes.size(), 1u);
  EXPECT_EQ(t.nodes[0].name, cafe);
  EXPECT_EQ(t.nodes[0].value, "na\xC3\xAFve");
  EXPECT_EQ(t.nodes[0].x, -5);

  // Here the node's fields must read into the same UiNode form, in the order role, name, value,
  // position, size and flags.
  const UiTree row = read_case("array-node");
  EXPECT_EQ(row.nodes, (std::vector<UiNode>{{"ControlType.Edit", "Row", std::nullopt, 1, 2, 3, 4, true, false}}));
}

// Covers failures at different stages: the run itself, the exit code, the parse, the top-level
// type and the nodes. Only the last comes after active_window has been stored, which is why "Kept"
// survives.
TEST_F(UiaReaderTest, FailuresGiveATreeWithoutNodes) {
  struct Case {
    const char* name;
    std::optional<std::string> active_window;
  } cases[] = {
      {"empty", std::nullopt},    {"array", std::nullopt},         {"garbage", std::nullopt},
      {"exit1", std::nullopt},    {"stdout-flood", std::nullopt},  {"unknown-case", std::nullopt},
      {"bad-nodes", "Kept"},  // nodes that do not read keep the active window
  };
  for (const Case& c : cases) {
    const UiTree t = read_case(c.name);
    EXPECT_TRUE(t.nodes.empty()) << c.name;
    EXPECT_EQ(t.active_window, c.active_window) << c.name;
    EXPECT_FALSE(t.password_field_focused) << c.name;
    // The source is set before the first early return, so it is present even on failure.
    EXPECT_EQ(t.source, "windows-uia");
  }
}

TEST_F(UiaReaderTest, SilentChildIsCutOffAtTheTimeOut) {
  // A time-out gives a failed Result, so the tree is returned before any output is parsed.
  const UiTree t = read_case("silent", std::chrono::milliseconds(200));
  EXPECT_TRUE(t.nodes.empty());
  EXPECT_FALSE(t.active_window.has_value());
  // A background process left behind after complete output does not cost the time-out.
  EXPECT_EQ(read_case("silent-child", std::chrono::seconds(20)).active_window, "Search");
}

TEST_F(UiaReaderTest, MissingProgramGivesAnEmptyTree) {
  UiaReaderOptions options;
  // Nothing was created under this name in the fresh directory, so starting the child fails.
  // now_us is left unset, which also takes the path through the default clock.
  options.program = (dir_ / "powershell").string();
  const UiTree t = read_ui_tree_windows(options, 10, 10);
  EXPECT_TRUE(t.nodes.empty());
  EXPECT_FALSE(t.active_window.has_value());
}

TEST_F(UiaReaderTest, ChildGetsExactlyTheFourArgumentsAndAnEmptyStdin) {
  const UiTree t = read_case("args");
  EXPECT_EQ(t.active_window, kUtf8OutputLine);
}

}  // namespace
}  // namespace brv
