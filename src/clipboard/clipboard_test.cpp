/*
 * Checks that the permission flag controls reading and that the system information carries the
 * build's platform names and the caller's values.
 */
#include "clipboard/clipboard.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

TEST(ReadClipboardTextTest, NotAllowedReadsNothing) {
  MemoryClipboard clipboard;
  ASSERT_TRUE(write_clipboard_text(clipboard, "secret").ok());
  EXPECT_EQ(read_clipboard_text(clipboard, false), std::nullopt);
  // Reading the stored text here shows that the absent result above came from the flag, not from
  // an empty clipboard.
  EXPECT_EQ(read_clipboard_text(clipboard, true), "secret");
}

TEST(BuildSysInfoTest, FixedValuesAndCopies) {
  const SysInfo empty = build_sys_info("", {});
  EXPECT_EQ(empty.host_label, "");
  EXPECT_TRUE(empty.monitors.empty());
  EXPECT_EQ(empty.brivantale_version, "6");
#if defined(__linux__)
  EXPECT_EQ(empty.os, "linux");
#endif
#if defined(__x86_64__)
  EXPECT_EQ(empty.arch, "x86_64");
#endif
  const std::vector<MonitorInfo> monitors{{3, "A", 800, 600, 2.0f, false}, {4, "B", 1, 1, 1.0f, true}};
  // The vector is passed by value, so the original stays intact for the comparison below.
  const SysInfo info = build_sys_info("Ann's computer", monitors);
  EXPECT_EQ(info.host_label, "Ann's computer");
  EXPECT_EQ(info.monitors, monitors);
}

}  // namespace
}  // namespace brv
