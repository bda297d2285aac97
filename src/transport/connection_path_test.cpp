/*
 * Checks the path description with hand-made snapshots, so no network is involved. A table covers
 * the choice of path, the kinds of remote, truncation and the cap; a second test pins the exact
 * JSON text.
 */
#include "transport/connection_path.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

using namespace std::chrono_literals;
using p2p::OtherRemote;
using p2p::PathEntry;
using p2p::PathSnapshot;
using p2p::RelayRemote;
using p2p::SocketAddr;

const SocketAddr kDirect = SocketAddr::v4_addr({127, 0, 0, 1}, 5000);

// The selection is matched against a path's id, not its position: the relay case has one path with
// id 3 and selection 3. Times are cut, not rounded, so 12.7 ms gives 12, and 9999.999 ms gives
// 9999 without needing the cap.
TEST(ConnectionPathTest, DescribesTheChosenPath) {
  struct Case {
    const char* name;
    PathSnapshot snap;
    ConnectionPathInfo want;
  } cases[] = {
      {"no path yet", {}, {false, false, std::nullopt, "Connecting..."}},
      {"direct 12.7 ms", {{PathEntry{0, kDirect, 12700us}}, 0}, {true, false, 12, "Direct P2P \u00b7 12 ms"}},
      {"relay 25 s is capped",
       {{PathEntry{3, RelayRemote{"https://r.invalid"}, 25s}}, 3},
       {false, true, 9999, "Encrypted Relay \u00b7 9999 ms"}},
      {"second selected",
       {{PathEntry{0, kDirect, 5ms}, PathEntry{1, RelayRemote{"https://r.invalid"}, 40ms}}, 1},
       {false, true, 40, "Encrypted Relay \u00b7 40 ms"}},
      {"no selection takes the first",
       {{PathEntry{0, kDirect, 5ms}, PathEntry{1, RelayRemote{"https://r.invalid"}, 40ms}}, std::nullopt},
       {true, false, 5, "Direct P2P \u00b7 5 ms"}},
      {"unknown selection takes the first",
       {{PathEntry{0, kDirect, 5ms}}, 7},
       {true, false, 5, "Direct P2P \u00b7 5 ms"}},
      {"other kind", {{PathEntry{0, OtherRemote{}, 3ms}}, 0}, {false, false, 3, "Connected"}},
      {"exactly 9999 ms", {{PathEntry{0, kDirect, 9999ms + 999us}}, 0}, {true, false, 9999, "Direct P2P \u00b7 9999 ms"}},
      {"10 s", {{PathEntry{0, kDirect, 10s}}, 0}, {true, false, 9999, "Direct P2P \u00b7 9999 ms"}},
      {"huge", {{PathEntry{0, kDirect, std::chrono::nanoseconds::max()}}, 0}, {true, false, 9999, "Direct P2P \u00b7 9999 ms"}},
  };
  for (const Case& c : cases) {
    // The defaulted equality compares flags, time and label together; the case name tells which
    // row failed.
    EXPECT_EQ(connection_path_info(c.snap), c.want) << c.name;
  }
}

TEST(ConnectionPathTest, SerializesWithSortedKeysAndNullRtt) {
  // A default-constructed record has an empty label, unlike the description of an empty snapshot.
  // The keys come out sorted because nlohmann::json keeps objects in an ordered map.
  EXPECT_EQ(ConnectionPathInfo{}.serialize().dump(), R"({"is_direct":false,"is_relay":false,"label":"","rtt_ms":null})");
  ConnectionPathInfo info = connection_path_info(PathSnapshot{{PathEntry{0, kDirect, 7ms}}, 0});
  // The middle dot is expected as plain UTF-8, since dump() does not escape non-ASCII text by
  // default.
  EXPECT_EQ(info.serialize().dump(), "{\"is_direct\":true,\"is_relay\":false,\"label\":\"Direct P2P \u00b7 7 ms\",\"rtt_ms\":7}");
}

}  // namespace
}  // namespace brv
