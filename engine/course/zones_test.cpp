/*
 * Runs turn detection, zone scanning and mark matching on tracks built from simple geometry, so
 * the right answers are known in advance. sailThrough draws two straight legs that meet at a
 * point, and markFleet repeats it per boat and lap to form a fleet. The tests climb from the
 * circular mean through single tracks and hand-made candidates to whole scans and matching, often
 * with values on either side of a default threshold.
 */
#include "engine/course/zones.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/angles.h"
#include "engine/course/roles.h"
#include "engine/testing/tracks.h"

namespace selvane::course {
namespace {

using selvane::testing::at;
using selvane::testing::kNaN;
using selvane::testing::TestTrack;

// One fix a second: `before` seconds on headingIn, then `after` seconds on headingOut, at 5 m/s through (north, east).
void sailThrough(TestTrack& t, double t0, double north, double east, double headingIn, double headingOut,
                 double before = 60, double after = 60, double sog = 10) {
  const auto turnAt = at(north, east);
  // The incoming leg is laid out backwards from the turning point: at s = -60 the boat is 300 m
  // behind it. The loop stops short of 0 so that the turning fix is added once, by the second
  // loop, on the new heading.
  for (double s = -before; s < 0; ++s) {
    const auto p = geo::destinationPoint(turnAt.lat, turnAt.lon, -5 * s, headingIn + 180);
    t.add(t0 + s * 1000, p, headingIn, sog);
  }
  for (double s = 0; s <= after; ++s) {
    const auto p = geo::destinationPoint(turnAt.lat, turnAt.lon, 5 * s, headingOut);
    t.add(t0 + s * 1000, p, headingOut, sog);
  }
}

TEST(CircularMean, AveragesDirectionsAcrossNorth) {
  EXPECT_FALSE(circularMeanDeg(std::vector<double>{}));
  EXPECT_FALSE(circularMeanDeg(std::vector<double>{kNaN}));
  const auto north = *circularMeanDeg(std::vector<double>{350, 10, kNaN});
  // The mean may come out just above 0 or just below 360; half a turn moves both next to 180.
  EXPECT_NEAR(std::fmod(north + 180, 360), 180, 1e-9);
  EXPECT_NEAR(*circularMeanDeg(std::vector<double>{90, 90, 180}), 116.56505117707799, 1e-9);
}

TEST(DetectTurns, FindsGybesOfAtLeastTheMinimumAngle) {
  // The limit is 55 degrees, so 50 must give nothing. From 330 to 30 is 60 degrees through north,
  // not 300, and from 0 to 225 is 135 the short way.
  const struct {
    const char* what;
    double in, out;
    std::size_t turns;
  } cases[] = {{"60 degree gybe", 150, 210, 1}, {"50 degree gybe", 150, 200, 0}, {"straight", 30, 30, 0},
               {"across north", 330, 30, 1},    {"rounding", 0, 225, 1}};
  for (const auto& c : cases) {
    TestTrack t;
    sailThrough(t, 100000, 0, 0, c.in, c.out);
    const auto turns = detectTurns(t.view());
    ASSERT_EQ(turns.size(), c.turns) << c.what;
    if (c.turns == 0) continue;
    EXPECT_NEAR(turns[0].turnDeg, core::absAngleDiffDeg(c.in, c.out), 1) << c.what;
    // The last fix before the turn and the turning fix both have a single heading on each side, so
    // either may be the sharpest; hence the one second of slack. That also makes the exact
    // headings below possible.
    EXPECT_NEAR(turns[0].ts, 100000, 1000) << c.what;
    EXPECT_EQ(turns[0].inDeg, c.in) << c.what;
    EXPECT_EQ(turns[0].outDeg, c.out) << c.what;
  }
  TestTrack straight;
  sailThrough(straight, 0, 0, 0, 45, 45, 300, 300);
  EXPECT_TRUE(detectTurns(straight.view()).empty());
}

TEST(DetectTurns, TakesTheBearingWhenTheBoatIsTooSlowForItsCourse) {
  // The boat moves north all the time while its course reads east in the second half.
  TestTrack base;
  for (int s = 0; s < 120; ++s) base.addAt(s * 1000, 5.0 * s, 0, s < 60 ? 0 : 90);
  // At 0.3 knots the bearing is used and it reads north throughout, so there is no turn. An
  // unknown speed trusts the course, and so does 0.5, as the limit itself counts as fast enough.
  const struct {
    double sog;
    std::size_t turns;
  } cases[] = {{0.3, 0}, {kNaN, 1}, {0.5, 1}};
  for (const auto& c : cases) {
    TestTrack t = base;
    std::fill(t.sog.begin(), t.sog.end(), c.sog);
    EXPECT_EQ(detectTurns(t.view()).size(), c.turns) << c.sog;
  }
  // Standing still: no bearing under 2 m, so no heading at all.
  TestTrack still;
  for (int s = 0; s < 60; ++s) still.addAt(s * 1000, s * 0.01, 0, kNaN, 0);
  EXPECT_TRUE(detectTurns(still.view()).empty());
}

TEST(DetectTurns, SameTurnsWhenAFixFarFromThemIsOutOfOrder) {
  TestTrack t;
  sailThrough(t, 100000, 0, 0, 0, 225, 200, 200);
  sailThrough(t, 600000, 0, 0, 225, 100, 200, 200);
  const auto inOrder = detectTurns(t.view());
  ASSERT_EQ(inOrder.size(), 2u);
  // One swapped pair is enough to switch to the search that walks out from each fix. It lies about
  // 200 s before the first turn, far outside the 40 s windows, so both methods have to agree.
  std::swap(t.ts[0], t.ts[1]);
  const auto outOfOrder = detectTurns(t.view());
  ASSERT_EQ(outOfOrder.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(outOfOrder[k].ts, inOrder[k].ts);
    EXPECT_EQ(outOfOrder[k].turnDeg, inOrder[k].turnDeg);
    EXPECT_EQ(outOfOrder[k].inDeg, inOrder[k].inDeg);
  }
}

TEST(DetectTurns, NeedsFiveFixesWithAPosition) {
  TestTrack t;
  for (int s = 0; s < 4; ++s) t.addAt(s * 1000, 0, 0, s < 2 ? 0 : 180);
  EXPECT_TRUE(detectTurns(t.view()).empty());
  t.add(5000, {kNaN, kNaN}, 180);
  EXPECT_TRUE(detectTurns(t.view()).empty());
}

TEST(GroupTurnCandidates, ChainsCandidatesWithinTheSeparation) {
  const auto cand = [](double tsSec, double angle) {
    return TurnCandidate{0, tsSec * 1000, 45, 5, angle, 10.4, 10.5 + angle};
  };
  // A turn takes the time of its sharpest candidate, so the expected time is not always that of
  // the first.
  const struct {
    const char* what;
    std::vector<TurnCandidate> candidates;
    std::vector<double> turnTimesSec;
    std::vector<double> angles;
  } cases[] = {
      {"20 s apart: one turn", {cand(0, 60), cand(20, 70)}, {20}, {70}},
      {"30 s apart: two turns", {cand(0, 60), cand(30, 70)}, {0, 30}, {60, 70}},
      {"chained across 60 s", {cand(0, 60), cand(20, 80), cand(40, 60), cand(60, 60)}, {20}, {80}},
      {"first of equals", {cand(0, 64.6), cand(10, 64.6)}, {0}, {65}},
      {"exactly 25 s apart stays one turn", {cand(0, 60), cand(25, 60)}, {0}, {60}},
  };
  for (const auto& c : cases) {
    const auto turns = groupTurnCandidates(c.candidates);
    ASSERT_EQ(turns.size(), c.turnTimesSec.size()) << c.what;
    for (std::size_t k = 0; k < turns.size(); ++k) {
      EXPECT_EQ(turns[k].ts, c.turnTimesSec[k] * 1000) << c.what;
      EXPECT_EQ(turns[k].turnDeg, c.angles[k]) << c.what;
      EXPECT_EQ(turns[k].inDeg, 10) << c.what;
    }
  }
}

// A fleet: boat b turns at the mark (0, 3b metres east) once per lap; `turning` boats of `boats` do, the others sail
// straight a kilometre away.
std::vector<TestTrack> markFleet(int boats, int turning, const std::vector<double>& lapStartsSec,
                                 const std::vector<int>& turningPerLap = {}) {
  std::vector<TestTrack> fleet(boats);
  for (int b = 0; b < boats; ++b) {
    for (std::size_t lap = 0; lap < lapStartsSec.size(); ++lap) {
      // turningPerLap, when given, replaces turning and needs one entry per lap. The boats that
      // turn are the lowest numbered, so {6, 3} still means six different boats.
      const int onThisLap = turningPerLap.empty() ? turning : turningPerLap[lap];
      // Boats follow each other at 10 s. A pass covers 60 s on each side, so laps more than 160 s
      // apart keep one pass out of the 40 s windows of the next.
      const double t0 = (lapStartsSec[lap] + 10 * b) * 1000;
      if (b < onThisLap) {
        sailThrough(fleet[b], t0, 0, 3.0 * b, 0, 225);
      } else {
        sailThrough(fleet[b], t0, -1000, 3.0 * b, 90, 90);
      }
    }
  }
  return fleet;
}
std::vector<FixColumns> views(const std::vector<TestTrack>& fleet) {
  std::vector<FixColumns> v;
  for (const auto& t : fleet) v.push_back(t.view());
  return v;
}

TEST(ScanRoundingZones, OneZoneVisitedOncePerLap) {
  const auto fleet = markFleet(10, 10, {0, 1200});
  const auto scan = scanRoundingZones(views(fleet));
  EXPECT_EQ(scan.fleetSize, 10);
  ASSERT_EQ(scan.zones.size(), 1u);
  const RoundingZone& z = scan.zones[0];
  EXPECT_EQ(z.id, 1);
  EXPECT_EQ(z.boats, 10);
  EXPECT_EQ(z.fleetShare, 1);
  EXPECT_EQ(z.turns, 20);
  EXPECT_NEAR(z.medianTurnDeg, 135, 1);
  EXPECT_LT(z.spreadM, 20);
  EXPECT_EQ(z.visits, 2);
  ASSERT_TRUE(scan.visits);
  ASSERT_EQ(scan.visits->size(), 2u);
  EXPECT_EQ((*scan.visits)[0].order, 1);
  EXPECT_EQ((*scan.visits)[0].boats, 10);
  EXPECT_NEAR((*scan.visits)[0].ts, 50000, 1500);    // upper median of 0, 10, ... 90 s
  EXPECT_NEAR((*scan.visits)[1].ts, 1250000, 1500);
  EXPECT_EQ((*scan.visits)[1].zoneId, 1);
  EXPECT_TRUE(scan.rejected.empty());
}

TEST(ScanRoundingZones, ZonesAndVisitsNeedEnoughDistinctBoats) {
  // Zones need 30% of the fleet and visits 18%, both rounded up and at least 3 boats, so twenty
  // boats need 6 and 4. With {5, 5} the same five boats turn twice, and ten turns do not make up
  // for the sixth boat.
  const struct {
    const char* what;
    int boats;
    std::vector<int> turningPerLap;
    std::size_t zones;
    int visits;
    int rejectedBoats;
  } cases[] = {
      {"ten boats: three turning make a zone", 10, {3, 3}, 1, 2, 0},
      {"ten boats: two turning are rejected", 10, {2, 2}, 0, 0, 2},
      {"twenty boats: a zone needs six", 20, {5, 5}, 0, 0, 5},
      {"twenty boats: six make a zone, a visit needs four", 20, {6, 3}, 1, 1, 0},
      {"twenty boats: four make a visit", 20, {6, 4}, 1, 2, 0},
  };
  for (const auto& c : cases) {
    const auto fleet = markFleet(c.boats, 0, {0, 1200}, c.turningPerLap);
    const auto scan = scanRoundingZones(views(fleet));
    ASSERT_EQ(scan.zones.size(), c.zones) << c.what;
    if (c.zones) {
      EXPECT_EQ(scan.zones[0].visits, c.visits) << c.what;
    }
    if (c.rejectedBoats) {
      ASSERT_EQ(scan.rejected.size(), 1u) << c.what;
      EXPECT_EQ(scan.rejected[0].boats, c.rejectedBoats) << c.what;
    }
  }
}

TEST(ScanRoundingZones, VisitsSplitAtPausesScaledToTheZonesTimeSpan) {
  // Laps 1 and 2 are 500 s apart (from the last turn of one to the first of the next).
  const struct {
    const char* what;
    std::vector<double> laps;
    int visits;
  } cases[] = {
      {"span of about 11 minutes: split at pauses over 240 s", {0, 590}, 2},
      {"span over an hour: pauses up to 553 s do not split", {0, 590, 3600}, 2},
  };
  for (const auto& c : cases) {
    const auto fleet = markFleet(10, 10, c.laps);
    const auto scan = scanRoundingZones(views(fleet));
    ASSERT_EQ(scan.zones.size(), 1u) << c.what;
    EXPECT_EQ(scan.zones[0].visits, c.visits) << c.what;
  }
}

TEST(ScanRoundingZones, StopsEarlyWithTooFewTracksOrNoTurns) {
  // Two boats of more than 5 fixes and one of exactly 5.
  auto fleet = markFleet(2, 2, {0});
  TestTrack five;
  for (int s = 0; s < 5; ++s) five.addAt(s * 1000, 5.0 * s, 0, 0);
  fleet.push_back(five);
  auto scan = scanRoundingZones(views(fleet));
  EXPECT_EQ(scan.fleetSize, 2);
  EXPECT_TRUE(scan.zones.empty());
  EXPECT_FALSE(scan.visits);

  // Straight boats 5 km long: radius 2 % of the extent; 1 km: the 35 m floor.
  const struct {
    double lengthM, radiusM;
  } cases[] = {{5000, 100}, {1000, 35}};
  for (const auto& c : cases) {
    std::vector<TestTrack> straight(3);
    for (auto& t : straight) {
      for (double e = 0; e <= c.lengthM; e += 5) t.addAt(e * 200, 0, e, 90, 10);
    }
    scan = scanRoundingZones(views(straight));
    EXPECT_EQ(scan.fleetSize, 3);
    EXPECT_EQ(scan.extentM, c.lengthM);
    EXPECT_EQ(scan.radiusM, c.radiusM);
    EXPECT_TRUE(scan.zones.empty());
    EXPECT_FALSE(scan.visits);
  }
}

TEST(MatchMarksToZones, RoundedWithinTwiceTheRadius) {
  RoundingZone z;
  z.id = 1;
  z.lat = at(0, 0).lat;
  z.lon = at(0, 0).lon;
  const std::vector<RoundingZone> zones{z};
  const auto device = [](std::string sn, double north) {
    return std::optional<MarkDevice>(MarkDevice{std::move(sn), at(north, 0).lat, at(north, 0).lon});
  };
  // The limit is 2 x 35 = 70 m. "far" keeps its distance but gets no zone, the device without a
  // position keeps only its name, and the missing one yields an entry with an empty sn.
  const std::vector<std::optional<MarkDevice>> devices{
      device("near", 50), device("far", 80), MarkDevice{"lost", kNaN, kNaN}, std::nullopt};
  const auto m = matchMarksToZones(devices, zones, 35);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_TRUE(m[0].rounded);
  EXPECT_EQ(m[0].zone->id, 1);
  EXPECT_EQ(m[0].zoneIndex, 0u);
  EXPECT_EQ(m[0].distM, 50);
  EXPECT_FALSE(m[1].rounded);
  EXPECT_FALSE(m[1].zone);
  EXPECT_EQ(m[1].distM, 80);
  EXPECT_EQ(m[2].sn, "lost");
  EXPECT_FALSE(m[2].distM);
  EXPECT_EQ(m[3].sn, "");
  EXPECT_FALSE(m[3].rounded);

  // Without zones even a well placed device has no distance.
  const auto none = matchMarksToZones(devices, {}, 35);
  for (const auto& x : none) {
    EXPECT_FALSE(x.rounded);
    EXPECT_FALSE(x.distM);
  }
}

}  // namespace
}  // namespace selvane::course
