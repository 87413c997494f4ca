/*
 * Checks the per-tick wind questions on hand-built inputs small enough to work out on paper. Three
 * helpers turn short lists of numbers into a tack list, a wind series or a fix store, placed
 * around one fixed time or position, and the tests pass these to the functions under test. The
 * helpers keep the order they are given, so the cases list their entries oldest first. Directions
 * that may land on either side of north are compared through their angular difference.
 */
#include "engine/wind/local_wind.h"

#include <gtest/gtest.h>

#include "engine/core/angles.h"
#include "engine/core/geodesy.h"

namespace selvane::wind {
namespace {

constexpr double kT = 1.7e12;
constexpr double kLat = 60, kLon = 25;

// Offsets are metres east of the reference point and seconds from kT. At latitude 60 a degree of
// longitude is half as long as one of latitude, hence the division by the cosine.
WindModel tacksAt(std::initializer_list<std::array<double, 3>> eastMetresSecTwd) {
  WindModel m;
  for (const auto& [east, sec, twd] : eastMetresSecTwd) {
    m.tacks.push_back(
        WindModel::tack(kT + sec * 1000, kLat, kLon + east / (geo::kMetresPerDegLat * std::cos(kLat * M_PI / 180)), twd));
  }
  return m;
}

TEST(LocalWind, WeighsNearbyTacksByDistanceAndTime) {
  EXPECT_FALSE(localWindAt(tacksAt({{0, 0, 10}}), kLat, kLon, kT));  // weight 1 is below 2.5
  // Three tacks at the very point and time weigh 1 each; their sum of 3 clears the minimum of 2.5.
  const auto three = localWindAt(tacksAt({{0, 0, 10}, {0, 0, 10}, {0, 0, 10}}), kLat, kLon, kT);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->weight, 3);
  EXPECT_EQ(three->twd, 10);
  EXPECT_EQ(three->spreadDeg, 0);
  EXPECT_EQ(three->medianDistM, 0);
  EXPECT_EQ(three->n, 3);
  EXPECT_TRUE(three->local);
  // 1000 m away each weighs exp(-4) ~ 0.018, below 0.02: nothing contributes.
  EXPECT_FALSE(localWindAt(tacksAt({{1000, 0, 10}, {1000, 0, 10}, {1000, 0, 10}}), kLat, kLon, kT));
}

TEST(LocalWind, CutoffsHoldWhateverTheOthersWeigh) {
  const auto base = tacksAt({{0, 0, 350}, {0, 0, 10}, {0, 0, 0}});
  // One case lies just past 3 x 500 m, the other just past 3 x 240 s. If either counted, n would
  // be 4 and the 90 would pull the mean away from 0.
  for (const auto& far : {std::array<double, 3>{1501, 0, 90}, std::array<double, 3>{0, 721, 90}}) {
    WindModel m = base;
    const auto extra = tacksAt({far});
    m.tacks.push_back(extra.tacks[0]);
    // Tacks must stay ascending in time, whatever offset a further case uses.
    std::stable_sort(m.tacks.begin(), m.tacks.end(), [](auto& a, auto& b) { return a.ts < b.ts; });
    const auto r = localWindAt(m, kLat, kLon, kT);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->n, 3);
    EXPECT_EQ(r->twd, 0);
    EXPECT_GT(r->spreadDeg, 0);
  }
}

TEST(LocalWind, NeedsTacksAPositionAndATime) {
  const auto m = tacksAt({{0, 0, 10}, {0, 0, 10}, {0, 0, 10}});
  EXPECT_FALSE(localWindAt(WindModel{}, kLat, kLon, kT));
  EXPECT_FALSE(localWindAt(m, kNaN, kLon, kT));
  EXPECT_FALSE(localWindAt(m, kLat, kLon, kNaN));
}

WindModel series(std::initializer_list<std::array<double, 3>> steps, double raceTwd = kNaN) {
  WindModel m;
  m.twd = raceTwd;
  for (const auto& [t, d, s] : steps) m.series.push_back({t, d, s});
  return m;
}

TEST(TimeDependentWind, InterpolatesTheShortWayRound) {
  // The step at 120 s is empty, so its answer comes from the steps around it: 350 to 10 passes
  // through 0, and 10 to 12.5 kn gives 11.25, rounded to 11.3. The last step has no speed, so 12.5
  // holds from 240 s on.
  const auto m = series({{0, 350, 10}, {120, kNaN, kNaN}, {240, 10, 12.5}, {360, 20, kNaN}}, 5);
  struct Case {
    double tSec, twd, tws, shift;
  } cases[] = {
      {-50, 350, 10, -15}, {0, 350, 10, -15}, {120, 0, 11.3, -5}, {240, 10, 12.5, 5},
      {300, 15, 12.5, 10}, {900, 20, 12.5, 15},
  };
  for (const auto& c : cases) {
    // An unrounded direction at north may come out as 0 or a hair under 360; the angular
    // difference accepts both.
    EXPECT_NEAR(core::angleDiffDeg(twdAt(m, c.tSec), c.twd), 0, 1e-9) << c.tSec;
    EXPECT_EQ(twsAt(m, c.tSec), c.tws) << c.tSec;
    EXPECT_EQ(shiftAt(m, c.tSec), c.shift) << c.tSec;
  }
  EXPECT_TRUE(std::isnan(twdAt(series({{0, kNaN, 10}}), 0)));
  EXPECT_TRUE(std::isnan(shiftAt(series({{0, 10, 10}}), 0)));  // no race mean
}

TEST(TimeDependentWind, AnglesAndTacks) {
  EXPECT_EQ(core::angleDiffDeg(10, 350), 20);
  EXPECT_EQ(core::angleDiffDeg(350, 10), -20);
  // Exactly opposite directions give -180, not 180.
  EXPECT_EQ(core::angleDiffDeg(0, 180), -180);
  const double around[2] = {350, 10};
  EXPECT_NEAR(core::angleDiffDeg(circMean(around), 0), 0, 1e-9);
  EXPECT_TRUE(std::isnan(circMean({})));
  EXPECT_EQ(twaFromCog(320, 10), 50);
  EXPECT_EQ(tackFromTwa(50), "starboard");
  // An angle of exactly 0 counts as port.
  EXPECT_EQ(tackFromTwa(0), "port");
  EXPECT_EQ(tackFromTwa(-3), "port");
  EXPECT_EQ(tackFromTwa(kNaN), "");
  EXPECT_TRUE(std::isnan(twaFromCog(kNaN, 10)));
}

// Position and speed are the same for each fix, so only times and courses decide the outcome.
FixStore courses(std::initializer_list<std::array<double, 2>> secCog) {
  FixStore f;
  for (const auto& [sec, cog] : secCog) {
    f.ts.push_back(kT + sec * 1000);
    f.lat.push_back(kLat);
    f.lon.push_back(kLon);
    f.sog.push_back(5);
    f.cog.push_back(cog);
  }
  return f;
}

TEST(CourseSettled, ComparesTheMeanCoursesOfTheTwoHalves) {
  // Window 20 s up to t = 0: older half [-20, -10), newer [-10, 0].
  struct Case {
    const char* what;
    FixStore f;
    // Whether an answer comes back at all; settled and n are compared only when it does.
    bool result;
    bool settled;
    int n;
  } cases[] = {
      {"3 and 3, straight", courses({{-20, 40}, {-16, 41}, {-12, 39}, {-10, 40}, {-5, 40}, {0, 40}}), true, true, 6},
      {"12 degrees is settled", courses({{-18, 0}, {-16, 0}, {-12, 0}, {-8, 12}, {-4, 12}, {0, 12}}), true, true, 6},
      {"12.1 is not", courses({{-18, 0}, {-16, 0}, {-12, 0}, {-8, 12.1}, {-4, 12.1}, {0, 12.1}}), true, false, 6},
      {"2 in the older half", courses({{-18, 0}, {-12, 0}, {-8, 0}, {-4, 0}, {0, 0}}), false, false, 0},
      {"the middle fix is newer", courses({{-18, 0}, {-16, 0}, {-14, 0}, {-10, 0}, {-4, 0}}), false, false, 0},
      {"the window start is older", courses({{-20, 0}, {-16, 0}, {-11, 0}, {-10, 0}, {-4, 0}, {0, 0}}), true, true, 6},
      {"before the window is ignored", courses({{-21, 0}, {-16, 0}, {-11, 0}, {-10, 0}, {-4, 0}, {0, 0}}), false,
       false, 0},
      {"after the time is ignored", courses({{-18, 0}, {-16, 0}, {-12, 0}, {-8, 0}, {-4, 0}, {0, 0}, {1, 90}}), true,
       true, 6},
      {"a missing course does not count", courses({{-18, 0}, {-16, kNaN}, {-12, 0}, {-8, 0}, {-4, 0}, {0, 0}}), false,
       false, 0},
  };
  for (const auto& c : cases) {
    const auto r = courseSettled(c.f, kT);
    ASSERT_EQ(r.has_value(), c.result) << c.what;
    if (!r) continue;
    EXPECT_EQ(r->settled, c.settled) << c.what;
    EXPECT_EQ(r->n, c.n) << c.what;
  }
  EXPECT_FALSE(courseSettled(FixStore{}, kT));
  EXPECT_FALSE(courseSettled(courses({{0, 0}}), kNaN));
}

TEST(BoatWind, TakesTheNearestFixWithinThirtySeconds) {
  const auto m = series({{0, 10, 11}, {120, 20, 13}}, 15);
  const auto f = courses({{-40, 300}, {20, 320}, {30, 330}});
  // The fix at 30 s is exactly 30 s away and still counts. Its course of 330 against a wind of 15
  // gives -315, which wraps to 45.
  const auto w = boatWindAt(m, f, kT + 60000, kT);  // 60 s after the gun: twd 15, tws 12
  EXPECT_EQ(w.twd, 15);
  EXPECT_EQ(w.tws, 12);
  EXPECT_EQ(w.cog, 330);
  EXPECT_EQ(w.twa, 45);
  EXPECT_EQ(w.tack, "starboard");
  EXPECT_EQ(w.shift, 0);
  EXPECT_EQ(boatWindAt(m, f, kT + 25000, kT).cog, 320);  // tie between 20 and 30: the earlier
  // One second later the nearest fix is 31 s away, so course, wind angle and tack are all missing.
  const auto far = boatWindAt(m, f, kT + 61000, kT);
  EXPECT_TRUE(std::isnan(far.cog) && std::isnan(far.twa));
  EXPECT_EQ(far.tack, "");
}

}  // namespace
}  // namespace selvane::wind
