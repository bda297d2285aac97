/*
 * Pins the exact text of the error renderings, then checks how values and errors travel through
 * Result, Status and BRV_TRY. The two small helper functions exist to give BRV_TRY a failing and a
 * succeeding call.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace brv {
namespace {

TEST(ErrorTest, RendersThreeWays) {
  const Error single("failed to bind P2P host endpoint");
  EXPECT_EQ(single.message(), "failed to bind P2P host endpoint");
  EXPECT_EQ(single.joined(), "failed to bind P2P host endpoint");
  EXPECT_EQ(single.exit_block(), "Error: failed to bind P2P host endpoint");

  const Error one_cause = Error("connection refused").context("reach short-code service");
  EXPECT_EQ(one_cause.message(), "reach short-code service");
  EXPECT_EQ(one_cause.joined(), "reach short-code service: connection refused");
  EXPECT_EQ(one_cause.exit_block(),
            "Error: reach short-code service\n\nCaused by:\n    connection refused");

  // Each context call goes in front, so the message added last is read first and the original one
  // becomes the highest-numbered cause.
  const Error two_causes = Error("c").context("b").context("a");
  EXPECT_EQ(two_causes.joined(), "a: b: c");
  EXPECT_EQ(two_causes.exit_block(), "Error: a\n\nCaused by:\n    0: b\n    1: c");
}

TEST(ErrorTest, ExitBlockAlignsIndicesAndContinuationLines) {
  Error e("root\nsecond line");
  // Counts down so that "step 1" is wrapped last and ends up outermost of the ten. With "top"
  // added there are eleven causes: steps 1 to 10 at indices 0 to 9, and the root at 10.
  for (int i = 10; i >= 1; --i) e = std::move(e).context("step " + std::to_string(i));
  e = std::move(e).context("top");
  const std::string block = e.exit_block();
  EXPECT_NE(block.find("\n    0: step 1\n"), std::string::npos) << block;
  // The two-digit index uses one leading space less, so the messages stay in the same column.
  EXPECT_NE(block.find("\n    9: step 10\n   10: root\n       second line"), std::string::npos) << block;
  EXPECT_EQ(Error("a\nb").context("top").exit_block(), "Error: top\n\nCaused by:\n    a\n    b");
}

TEST(ErrorTest, KindSurvivesContext) {
  const Error e = Error("too big", ErrorKind::kTooLarge).context("send");
  EXPECT_TRUE(e.is(ErrorKind::kTooLarge));
}

Result<int> parse_positive(int v) {
  if (v <= 0) return Error("not positive");
  return v;
}

Result<int> doubled(int v) {
  // On failure this returns parse_positive's error from doubled at once, so the multiplication
  // sees only positive values.
  BRV_TRY(int x, parse_positive(v));
  return 2 * x;
}

TEST(ResultTest, PropagatesValuesAndErrors) {
  EXPECT_EQ(*doubled(4), 8);
  auto r = doubled(-1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "not positive");
  auto wrapped = doubled(-1).context("outer");
  EXPECT_EQ(wrapped.error().joined(), "outer: not positive");
  Status s = Error("x");
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(ok_status().ok());
}

}  // namespace
}  // namespace brv
