#include "rendezvous/curl_library.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

// The library is loaded on first use; when it is missing or lacks a function, the error says which
// file and what, rather than the process failing to start.
TEST(CurlLibrary, LoadFailuresNameTheFileAndWhatFailed) {
  const auto missing = load_curl_library("libbrivantale-no-such-curl.so.4");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().joined().rfind("cannot load libbrivantale-no-such-curl.so.4: ", 0), 0u)
      << missing.error().joined();

  // A real library without curl's functions.
  const auto wrong = load_curl_library("libc.so.6");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().joined(), "libc.so.6 has no curl_global_init");

  const auto loaded = curl_library();
  ASSERT_TRUE(loaded.ok()) << loaded.error().joined();
  EXPECT_EQ(*loaded, *curl_library());  // resolved once
  EXPECT_STREQ((*loaded)->easy_strerror(CURLE_OK), "No error");
}

}  // namespace
}  // namespace brv
