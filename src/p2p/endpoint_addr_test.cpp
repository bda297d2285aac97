#include "p2p/endpoint_addr.h"

#include <gtest/gtest.h>

namespace brv::p2p {
namespace {

TEST(TicketTest, Placeholder) {}

}  // namespace
}  // namespace brv::p2p
