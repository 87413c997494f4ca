/*
 * Pins the signed and absolute direction differences on a table of pairs, including wraps past
 * north, exact opposites and inputs outside 0..360, then on zero's sign and NaN.
 */
#include "engine/core/angles.h"

#include <gtest/gtest.h>

namespace selvane::core {
namespace {

TEST(AngleDiff, SignedTurnTheShortWayRound) {
  const struct {
    double a, b, signedWant;
  } cases[] = {
      {10, 350, 20},    {350, 10, -20},  {0, 180, -180},  {180, 0, -180}, {90, 90, 0},   {359, 0, -1},
      {0, 359, 1},      {0, 360, 0},     {270, 45, -135}, {45, 270, 135}, {720, 0, 0},   {-90, 0, -90},
      {-350, 10, 0},    {10.5, 10, 0.5}, {370, 350, 20},  {0, -180, -180}, {179, -179, -2},
  };
  // For {0, 180}: 0 - 180 + 540 = 360, remainder 0, minus 180 gives -180. Opposites therefore come
  // out negative in either order.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(angleDiffDeg(c.a, c.b), c.signedWant) << c.a << " " << c.b;
    EXPECT_DOUBLE_EQ(absAngleDiffDeg(c.a, c.b), std::fabs(c.signedWant)) << c.a << " " << c.b;
  }
}

TEST(AngleDiff, NeverNegativeZeroAndNaNPassesThrough) {
  EXPECT_FALSE(std::signbit(angleDiffDeg(123, 123)));
  EXPECT_FALSE(std::signbit(angleDiffDeg(0, 360)));
  EXPECT_TRUE(std::isnan(angleDiffDeg(NAN, 10)));
  EXPECT_TRUE(std::isnan(absAngleDiffDeg(10, NAN)));
}

}  // namespace
}  // namespace selvane::core
