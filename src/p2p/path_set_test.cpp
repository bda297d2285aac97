#include "p2p/path_set.h"

#include <gtest/gtest.h>

namespace brv::p2p {
namespace {

TEST(PathSetTest, SendsToAllCandidatesUntilOneAnswersThenOnlyToIt) {
  PathSet paths;
  PathId a = *paths.add(SocketAddr::v4_addr({127, 0, 0, 1}, 1000));
  PathId b = *paths.add(SocketAddr::v4_addr({127, 0, 0, 1}, 2000));
  EXPECT_EQ(paths.add(SocketAddr::v4_addr({127, 0, 0, 1}, 1000)), a);  // no duplicates
  EXPECT_EQ(paths.send_targets().size(), 2u);
  paths.on_authenticated_receive(b);
  paths.on_authenticated_receive(a);  // the first answer wins
  ASSERT_EQ(paths.send_targets().size(), 1u);
  EXPECT_EQ(paths.send_targets()[0]->id, b);
  // A relay path joins mid-connection and can be selected without touching the others.
  PathId r = *paths.add(RelayRemote{"https://relay.example.invalid"});
  paths.set_rtt(r, std::chrono::milliseconds(30));
  paths.select(r);
  PathSnapshot s = paths.snapshot(std::chrono::milliseconds(5));
  ASSERT_EQ(s.paths.size(), 3u);
  EXPECT_EQ(s.selected, r);
  EXPECT_EQ(s.paths[2].rtt, std::chrono::milliseconds(5));  // the selected path reports the live estimate
  EXPECT_EQ(s.paths[0].rtt, std::chrono::nanoseconds(0));
}

TEST(PathSetTest, HoldsABoundedNumberOfPaths) {
  PathSet paths;
  for (uint16_t port = 1; port <= PathSet::kMaxPaths; ++port) {
    ASSERT_TRUE(paths.add(SocketAddr::v4_addr({127, 0, 0, 1}, port)).has_value());
  }
  EXPECT_FALSE(paths.add(SocketAddr::v4_addr({127, 0, 0, 2}, 1)).has_value());
  EXPECT_EQ(paths.add(SocketAddr::v4_addr({127, 0, 0, 1}, 1)), PathId{0});  // known ones are still found
  EXPECT_EQ(paths.size(), PathSet::kMaxPaths);
}

}  // namespace
}  // namespace brv::p2p
