/*
 * Checks the tack count on made-up tracks sampled once a second. Each track is chained together
 * from stretches of steady course and speed, then counted about a given axis. The resulting runs
 * are compared as a string of side letters, so a failure shows which run was lost or added.
 */
#include "engine/export/settled_tacks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/missing.h"

namespace selvane::exports {
namespace {

using core::kNaN;

struct Track {
  std::vector<double> ts, cog, sog;
  // One fix a second for `seconds` on a course `cog` at `sog` knots.
  Track& hold(double seconds, double course, double speed = 6) {
    // A later stretch starts one second after the last fix, so stretches join without a gap or a
    // repeated time.
    const double t0 = ts.empty() ? 0 : ts.back() + 1000;
    for (int s = 0; s < seconds; ++s) {
      ts.push_back(t0 + s * 1000);
      cog.push_back(course);
      sog.push_back(speed);
    }
    return *this;
  }
  // The columns are passed as bare pointers with the length of ts, so all three must stay equally
  // long.
  SettledTacks count(double axis, SettledTackOptions o = {}) const {
    return countSettledTacks(ts.data(), cog.data(), sog.data(), ts.size(), axis, o);
  }
};

std::string sides(const SettledTacks& r) {
  std::string s;
  for (const auto& run : r.runs) s += run.side;
  return s;
}

TEST(CountSettledTacks, CountsChangesOfSideBetweenSettledRunsOnly) {
  struct Case {
    const char* name;
    Track track;
    int tacks;
    const char* sides;
  };
  // Axis 0: a course of 315 lies to port of it, 45 to starboard.
  const std::vector<Case> cases = {
      {"P 30 s, S 20 s, P 30 s: the short hitch never settles", Track().hold(31, 315).hold(20, 45).hold(31, 315), 0, "PP"},
      {"settled P, S, P", Track().hold(31, 315).hold(31, 45).hold(31, 315), 2, "PSP"},
      {"a run ended by a slow stretch starts again on the same side", Track().hold(30, 315).hold(5, 315, 1).hold(30, 315),
       0, "PP"},
      {"courses beyond the upwind limit end runs", Track().hold(30, 315).hold(10, 180).hold(30, 45), 1, "PS"},
      {"a run of exactly the settle time is settled", Track().hold(26, 315).hold(26, 45), 1, "PS"},
      {"one second short is not", Track().hold(25, 315).hold(26, 45), 0, "S"},
  };
  // Holding for 26 fixes spans 25 s from first to last, exactly the default settle time; 25 fixes
  // span only 24 s.
  for (const auto& c : cases) {
    const auto r = c.track.count(0);
    EXPECT_EQ(r.tacks, c.tacks) << c.name;
    EXPECT_EQ(sides(r), c.sides) << c.name;
  }
}

TEST(CountSettledTacks, MissingValuesEndRunsAndRunsCarryTheirTimes) {
  Track t;
  t.hold(40, 20).hold(40, 340);
  // This splits the first stretch: fixes 0 to 9 span 9 s and are dropped, while fixes 11 to 39
  // span 28 s and settle with 29 fixes.
  t.sog[10] = kNaN;  // no speed counts as 0
  t.cog[50] = kNaN;  // no course
  const auto r = t.count(0);
  ASSERT_EQ(sides(r), "SP");
  EXPECT_EQ(r.runs[0].start, 11000);
  EXPECT_EQ(r.runs[0].end, 39000);
  EXPECT_EQ(r.runs[0].n, 29u);
  EXPECT_EQ(r.runs[1].start, 51000);
  EXPECT_EQ(r.tacks, 1);
}

TEST(CountSettledTacks, MeasuresSidesAcrossNorth) {
  // Axis 350: 10 is 20 degrees clockwise (starboard side), 300 is 50 degrees anticlockwise.
  const auto r = Track().hold(30, 10).hold(30, 300).count(350);
  EXPECT_EQ(sides(r), "SP");
  // Thirty fixes span 29 s, enough for the default settle time but not for 40 s.
  EXPECT_EQ(Track().hold(30, 10).count(350, {.settleMs = 40000}).runs.size(), 0u);
}

}  // namespace
}  // namespace selvane::exports
