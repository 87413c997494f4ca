// The leg count over the race build's tracks: the states the ladder left on the competitors' fixes, never a mark's or
// the committee boat's.
#include "engine/playback/leg_count.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace selvane::playback {
namespace {

Track track(std::vector<double> legs, bool isMark = false, bool isRC = false) {
  Track t;
  t.isMark = isMark;
  t.isRC = isRC;
  t.fixes.leg = std::move(legs);
  t.fixes.ts.assign(t.fixes.leg.size(), 0);
  return t;
}

TEST(PlaybackLegCount, CountsTheStatesEnoughCompetitorsReached) {
  const std::vector<double> full{0, 1, 1.5, 2, 3, 3.5, 4, 5}, noGate{0, 1, 4, 5};
  struct Case {
    const char* what;
    std::vector<Track> tracks;
    int legs;
    std::vector<int> sourceLegs;
    int fleetSize;
  };
  const std::vector<Case> cases = {
      {"a fleet round the whole ladder", {track(full), track(full), track(full)}, 4, {1, 2, 3, 4}, 3},
      {"no leeward gate: state 1 straight to 4", {track(noGate), track(noGate), track(noGate)}, 2, {1, 4}, 3},
      // In a fleet of three, one boat through the gate is not enough to make it a leg.
      {"one boat of three at the gate", {track(noGate), track(noGate), track(full)}, 2, {1, 4}, 3},
      {"marks and the committee boat left out",
       {track(noGate), track(full, true), track(full, false, true)},
       2,
       {1, 4},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LegCountInfo info = countLegs(c.tracks);
    EXPECT_EQ(info.legs, c.legs);
    EXPECT_EQ(info.sourceLegs, c.sourceLegs);
    EXPECT_EQ(info.fleetSize, c.fleetSize);
    EXPECT_FALSE(info.assumed);
  }
}

TEST(PlaybackLegCount, AFleetThatNeverStartedIsAssumedToSailFourLegs) {
  const LegCountInfo info = countLegs({track({0, 0, 0}), track({0, 0}), track({}, true)});
  EXPECT_TRUE(info.assumed);
  EXPECT_EQ(info.legs, 4);
  EXPECT_EQ(info.fleetSize, 2);
}

TEST(PlaybackLegCount, NamesEachLegByTheStateBehindIt) {
  // Upwind legs are counted from the display leg; the last leg is the one to the finish.
  EXPECT_EQ(legName(1, 2, 1), "1st Upwind");
  EXPECT_EQ(legName(2, 4, 2), "Run to Gate");
  EXPECT_EQ(legName(3, 4, 3), "2nd Upwind");
  EXPECT_EQ(legName(4, 4, 4), "Run to Finish");
}

}  // namespace
}  // namespace selvane::playback
