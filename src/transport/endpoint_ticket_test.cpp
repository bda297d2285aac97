/*
 * Feeds the ticket parser with variants of one valid ticket: padded ones must parse back to the
 * same ticket, damaged ones must fail under one fixed message.
 */
#include "transport/endpoint_ticket.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

std::string sample_ticket() {
  p2p::EndpointAddr a;
  a.id.bytes.fill(0xab);
  a.direct.push_back(p2p::SocketAddr::v4_addr({127, 0, 0, 1}, 7000));
  return p2p::format_ticket(a);
}

TEST(EndpointTicketTest, TrimsSurroundingWhiteSpace) {
  std::string t = sample_ticket();
  // The last variant ends in a no-break space and an em space, so trimming has to know more than
  // ASCII blanks.
  for (std::string text : {t, " " + t, t + "\n", "\t \r\n" + t + "\u00a0\u2003"}) {
    auto addr = parse_endpoint_ticket(text);
    ASSERT_TRUE(addr.ok()) << addr.error().joined();
    EXPECT_EQ(p2p::format_ticket(*addr), t);
  }
}

TEST(EndpointTicketTest, RefusesMalformedTickets) {
  std::string t = sample_ticket();
  std::string damaged = t;
  // Picks a letter that differs from the present one, so the ticket is certain to change.
  damaged[20] = damaged[20] == 'a' ? 'b' : 'a';
  // White space inside the ticket is refused, unlike at its ends; so are an upper-case prefix,
  // foreign characters, missing or extra ones, and blank text.
  for (std::string text : {t.substr(0, 15) + " " + t.substr(15), t.substr(0, 15) + "\n" + t.substr(15),
                           "ENDPOINT" + t.substr(8), t.substr(0, t.size() - 3) + "!!!", t.substr(0, t.size() - 2),
                           damaged + "aa", std::string(""), std::string("   ")}) {
    auto addr = parse_endpoint_ticket(text);
    ASSERT_FALSE(addr.ok()) << text;
    EXPECT_EQ(addr.error().message(), "invalid P2P endpoint ticket");
    // At least two entries: the parser's own cause stays below the fixed message.
    EXPECT_GE(addr.error().chain().size(), 2u);
  }
}

}  // namespace
}  // namespace brv
