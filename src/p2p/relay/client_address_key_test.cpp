#include "p2p/relay/client_address_key.h"

#include <gtest/gtest.h>

namespace brv::relay {
namespace {

TEST(ClientAddressKeyTest, Ipv4ByAddressIpv6ByItsSlash64) {
  struct Case {
    const char* address;
    const char* key;
  } cases[] = {
      {"127.0.0.2", "127.0.0.2"},
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},  // IPv4 on a dual-stack socket is still that IPv4 address
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},  // same /64, same key
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},                   // the next /64 is another address
      {"fe80::1%1", "fe80::/64"},
      {"::1", "::/64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_address_key(asio::ip::make_address(c.address)), c.key) << c.address;
  }
}

}  // namespace
}  // namespace brv::relay
