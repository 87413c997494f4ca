// The wind and the start of generated races, from their telemetry rows through the race build, against the
// generator's ground truth.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/start/start_analysis.h"
#include "engine/testing/generated_wind.h"

namespace selvane::wind {
namespace {

using testing::generatedWindRace;

regatta::Options cleanFleet(std::uint64_t seed) {
  regatta::Options o;
  o.seed = seed;
  o.boats = 20;
  o.faults = false;
  return o;
}

// Derives the wind of a generated race and holds every step with a direction within 6 degrees of the true wind;
// returns how many steps had one. The build and the derivation are given a gun gunOffsetMs from the true one.
int expectStepsWithinSixDegrees(const regatta::Options& o, double gunOffsetMs = 0) {
  const auto b = generatedWindRace(o, gunOffsetMs);
  const auto dw = estimateWind(b.tracks, b.gunTs, {}, nullptr);
  EXPECT_TRUE(dw) << o.seed;
  if (!dw) return 0;
  EXPECT_TRUE(dw->ok) << "seed " << o.seed << ": " << dw->tacks << " tacks, " << dw->gybes << " gybes";
  const auto vs = testing::windAgainstTruth(*dw, b.event.races.at(0), b.gunTs);
  for (const auto& [tSec, off] : vs.off) {
    EXPECT_LE(std::fabs(off), 6) << "seed " << o.seed << " gun " << gunOffsetMs / 1000 << " s out, at " << tSec;
  }
  return vs.steps;
}

TEST(GeneratedRace, DerivedWindFollowsTheTrueWind) {
  for (const std::uint64_t seed : {1u, 7u}) EXPECT_GT(expectStepsWithinSixDegrees(cleanFleet(seed)), 3) << seed;
}

// A trapezoid with the generator's data faults: its wing reaches and the runs either side of them hold turns that a
// search by leg number reads as tacks (loaded as the page loads them, seed 5 was 19 degrees off at the last step of
// its final beat and seed 4 was 12).
TEST(GeneratedRace, DerivedWindFollowsTheTrueWindOnATrapezoid) {
  for (const std::uint64_t seed : {4u, 5u}) {
    regatta::Options o;
    o.seed = seed;
    o.boats = 14;
    o.durationMin = 75;
    o.shape = regatta::CourseShape::Trapezoid;
    EXPECT_GT(expectStepsWithinSixDegrees(o), 15) << seed;
  }
}

// No course marks, and a gun minutes out: the recalled start nine minutes before the race's gun (the fleet sails up
// the beat for a minute, back below the line, mills and starts again), or a gun given early or late. Foilers tack
// once a beat, so a gun minutes late comes when their first beat is over and their first turns after it are gybes
// (these three came out reversed when the upwind end was read from the fleet's first turns after the gun); what the
// turns cost tells the tacks, whatever the gun.
TEST(GeneratedRace, AGunMinutesOutLeavesTheWindTheRightWayRound) {
  using regatta::BoatClass;
  using regatta::CourseShape;
  struct Case {
    const char* what;
    BoatClass boatClass;
    bool recall;
    double gunOffsetSec;
    CourseShape shape = CourseShape::WindwardLeeward;
    std::uint64_t seed = 0;  // 0: seeds 1 and 7 with 20 boats; else this seed with 12
  } cases[] = {
      {"the recalled start taken for the gun", BoatClass::Keelboat, true, -540},
      {"a recall, the race's own gun", BoatClass::Keelboat, true, 0},
      {"a gun four minutes early", BoatClass::Keelboat, false, -240},
      {"a gun four minutes late", BoatClass::Keelboat, false, 240},
      {"foilers, the recalled start taken for the gun", BoatClass::Foiler, true, -540},
      {"foilers, a gun five minutes late", BoatClass::Foiler, false, 300, CourseShape::WindwardLeeward, 4},
      {"foilers, a gun eight minutes late", BoatClass::Foiler, false, 480, CourseShape::WindwardLeeward, 1},
      {"foilers on a trapezoid, a gun five minutes late", BoatClass::Foiler, false, 300, CourseShape::Trapezoid, 5},
  };
  for (const auto& c : cases) {
    for (const std::uint64_t seed : c.seed ? std::vector<std::uint64_t>{c.seed} : std::vector<std::uint64_t>{1, 7}) {
      regatta::Options o = cleanFleet(seed);
      if (c.seed) o.boats = 12;
      o.boatClass = c.boatClass;
      o.recall = c.recall;
      o.shape = c.shape;
      EXPECT_GT(expectStepsWithinSixDegrees(o, c.gunOffsetSec * 1000), 3) << c.what << ", seed " << seed;
    }
  }
}

TEST(GeneratedRace, EarlyStartersAreOverAndTheRestRankByTheirStart) {
  const auto b = generatedWindRace(cleanFleet(3));
  const auto& truth = b.event.races.at(0);
  const double g = static_cast<double>(truth.gunTs);
  std::optional<geo::LatLon> rc, pin;
  for (const auto& m : truth.marks) {
    if (m.role == "rc") rc = geo::LatLon{m.lat, m.lon};
    if (m.role == "pin") pin = geo::LatLon{m.lat, m.lon};
  }
  ASSERT_TRUE(rc && pin);
  std::vector<start::StartTrack> tracks;
  for (size_t i = 0; i < b.build.tracks.size(); ++i) {
    const auto& t = b.build.tracks[i];
    tracks.push_back({b.fixes[i], t.isMark, t.isRC, t.isOCS, t.ocsClearTs});
  }
  const auto facts = start::analyseStart(tracks, g, {*rc, *pin});
  ASSERT_FALSE(facts.empty());
  int early = 0;
  double lastStart = -1e18;
  for (const auto& f : facts) {
    const auto& t = b.build.tracks[f.track];
    const regatta::TruthBoat* tb = nullptr;
    for (const auto& x : truth.boats) {
      if (x.sail == t.sailNum) tb = &x;
    }
    ASSERT_NE(tb, nullptr) << t.sailNum;
    if (tb->overEarly) {
      ++early;
      EXPECT_TRUE(t.isOCS) << t.sailNum;
      EXPECT_TRUE(f.isOver) << t.sailNum;
    }
    if (f.startClass == 0 && tb->startTs) {
      const double s = static_cast<double>(*tb->startTs);
      EXPECT_NEAR(f.secondsToLine, (s - g) / 1000, 2) << t.sailNum;
      EXPECT_GE(s, lastStart - 2000) << t.sailNum;  // ranked by the true time to the line
      lastStart = s;
    }
  }
  EXPECT_GT(early, 0);  // the generator puts over-early boats in every start
}

}  // namespace
}  // namespace selvane::wind
