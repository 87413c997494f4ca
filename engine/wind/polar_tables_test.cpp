// The shipped polar tables row by row: each table's columns follow from one another by the rules its notes give, so a
// figure mistyped in one column shows against the others.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/wind/polar.h"

namespace selvane::wind {
namespace {

double cosDeg(double d) { return std::cos(d * std::numbers::pi / 180); }

// Every table's leeway model, "4.5 - 0.15*(tws-6)" (degrees).
double leewayDeg(double tws) { return 4.5 - 0.15 * (tws - 6); }

TEST(ShippedPolars, EveryRowsAnglesFollowFromItsTackAngleLeewayAndDownwindAngle) {
  // Figures are written to 0.1 degree, so a derived one may lie half of that away.
  constexpr double kWritten = 0.05 + 1e-9;
  for (const ShippedPolar& t : shippedPolars()) {
    ASSERT_EQ(t.leewayModelDeg, "4.5 - 0.15*(tws-6)") << t.cls;
    for (const PolarRow& r : t.rows) {
      const double tws = r.tws();
      // Angles over the ground: half the tack angle up, the gybe twice the downwind angle's distance from 180.
      EXPECT_NEAR(r.v[kUpTwaGroundDeg], r.v[kTackAngleDeg] / 2, kWritten) << t.cls << " at " << tws;
      EXPECT_NEAR(r.v[kGybeAngleDeg], 2 * (180 - r.v[kDwnTwaDeg]), kWritten) << t.cls << " at " << tws;
      // Through the water: the ground angle less the leeway.
      EXPECT_NEAR(r.v[kUpTwaWaterDeg], r.v[kUpTwaGroundDeg] - leewayDeg(tws), kWritten) << t.cls << " at " << tws;
    }
  }
}

// The J/70 speeds come from its certificate's VMG figures by the definition of VMG, at the certificate's own
// (water) beat angle and its downwind angle.
TEST(ShippedPolars, TheCertificateSpeedsFollowFromItsVmg) {
  const ShippedPolar* j70 = findShippedPolar(normaliseClassName("J/70"));
  ASSERT_NE(j70, nullptr);
  for (const PolarRow& r : j70->rows) {
    ASSERT_FALSE(std::isnan(r.orcBeatVmgKn)) << r.tws();
    EXPECT_NEAR(r.v[kUpSpdKn], r.orcBeatVmgKn / cosDeg(r.v[kUpTwaWaterDeg]), 0.01) << r.tws();
    EXPECT_NEAR(r.v[kDwnSpdKn], r.orcRunVmgKn / cosDeg(180 - r.v[kDwnTwaDeg]), 0.01) << r.tws();
  }
  for (const ShippedPolar& t : shippedPolars()) {
    if (&t == j70) continue;
    for (const PolarRow& r : t.rows) EXPECT_TRUE(std::isnan(r.orcBeatVmgKn) && std::isnan(r.orcRunVmgKn)) << t.cls;
  }
}

// What each table claims of its own rows: a measured band inside the table, and extrapolated rows outside it.
TEST(ShippedPolars, RowsOutsideTheMeasuredBandAreMarkedExtrapolated) {
  for (const ShippedPolar& t : shippedPolars()) {
    for (const PolarRow& r : t.rows) {
      if (!t.windRangeMeasuredKn) {
        EXPECT_EQ(r.extrapolated, Flag::kTrue) << t.cls << " at " << r.tws();  // nothing was measured
      } else if (t.source == "measured") {
        const bool inside = r.tws() >= t.windRangeMeasuredKn->lo && r.tws() <= t.windRangeMeasuredKn->hi;
        EXPECT_EQ(r.extrapolated, inside ? Flag::kFalse : Flag::kTrue) << t.cls << " at " << r.tws();
      } else {
        EXPECT_EQ(r.extrapolated, Flag::kFalse) << t.cls << " at " << r.tws();  // a VPP covers its whole range
      }
    }
  }
}

}  // namespace
}  // namespace selvane::wind
