#include "a11y/linux/atspi_library.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

// The library is loaded when the reader first reads; when it is missing or lacks a function, the
// error says which file and what, rather than the process failing to start.
TEST(AtspiLibrary, LoadFailuresNameTheFileAndWhatFailed) {
  const auto missing = load_atspi_library("libbrivantale-no-such-atspi.so.0");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().joined().rfind("cannot load libbrivantale-no-such-atspi.so.0: ", 0), 0u)
      << missing.error().joined();

  const auto wrong = load_atspi_library("libc.so.6");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().joined(), "libc.so.6 has no atspi_init");

  const auto loaded = atspi_library();
  ASSERT_TRUE(loaded.ok()) << loaded.error().joined();
  EXPECT_EQ(*loaded, *atspi_library());  // resolved once
}

}  // namespace
}  // namespace brv
