/*
 * Covers the option parser: one full command line, the defaults that matter to the caller, and the
 * exact wording of each refusal.
 */
#include "relay_main/relay_options.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

TEST(RelayOptions, ParsesAndRefuses) {
  auto o = parse_relay_options({"--cert", "c.pem", "--key", "k.pem", "--listen", "::", "--port", "8443",
                                "--max-per-address", "4"});
  ASSERT_TRUE(o.ok()) << o.error().joined();
  EXPECT_EQ(*o.value().cert_file, "c.pem");
  EXPECT_EQ(*o.value().key_file, "k.pem");
  EXPECT_EQ(o.value().listen, "::");
  EXPECT_EQ(*o.value().port, 8443);
  EXPECT_EQ(o.value().max_per_address, 4u);
  EXPECT_TRUE(parse_relay_options({"--help"}).value().help);
  // The port must stay empty rather than hold a default, since main picks 443 or 80 once it knows
  // whether TLS is on.
  EXPECT_FALSE(parse_relay_options({}).value().port.has_value());

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // The numeric rows fail for different reasons: 70000 parses but exceeds 65535, "8x" leaves a
  // character unread, and 0 lies below the minimum of 1.
  const Case bad[] = {
      {{"--cert", "c.pem"}, "--cert and --key go together"},
      {{"--port", "70000"}, "--port needs a number from 0 to 65535, got \"70000\""},
      {{"--port", "8x"}, "--port needs a number from 0 to 65535, got \"8x\""},
      {{"--port"}, "--port needs a value"},
      {{"--max-per-address", "0"}, "--max-per-address needs a number from 1 to 100000, got \"0\""},
      {{"--verbose"}, "unknown option \"--verbose\" (see --help)"},
  };
  for (const Case& c : bad) {
    auto r = parse_relay_options(c.args);
    // Stops the test on an unexpected success, before error() is asked for below.
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().joined(), c.error);
  }
  EXPECT_NE(relay_usage().find("--cert FILE"), std::string::npos);
}

}  // namespace
}  // namespace brv
