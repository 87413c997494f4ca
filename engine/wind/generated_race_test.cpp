// The wind and the start of generated races, from their telemetry rows through the race build, against the
// generator's ground truth.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/angles.h"
#include "engine/playback/race_build.h"
#include "engine/start/start_analysis.h"
#include "engine/testing/race_rows.h"
#include "engine/wind/derivation.h"
#include "tools/regatta-gen/regatta.h"

namespace selvane::wind {
namespace {

struct BuiltRace {
  regatta::Event event;
  playback::RaceBuildResult build;
  std::vector<FixStore> fixes;
  std::vector<WindTrack> tracks;
};

regatta::Options cleanFleet(std::uint64_t seed) {
  regatta::Options o;
  o.seed = seed;
  o.boats = 20;
  o.faults = false;
  return o;
}

// gunOffsetMs: the gun the build is given, from the true one.
BuiltRace buildGenerated(const regatta::Options& o, double gunOffsetMs = 0) {
  BuiltRace b;
  b.event = regatta::generate(o);
  const auto& truth = b.event.races.at(0);
  testing::RowsBuilder rows;
  for (const auto& r : b.event.rows) {
    if (r.raceNumber != truth.raceNumber || r.division != 0) continue;
    rows.add({static_cast<double>(r.ts), std::to_string(r.sn), r.lat, r.lon, r.sog, r.heading,
              b.event.labels[r.label], b.event.stages[r.stage], b.event.roles[r.role],
              r.status < 0 ? kNaN : static_cast<double>(r.status)});
  }
  playback::RaceBuildInput in;
  in.eventId = o.eventId;
  in.race.begin = static_cast<double>(truth.begin);
  in.race.start = static_cast<double>(truth.gunTs) + gunOffsetMs;
  in.race.end = static_cast<double>(truth.end);
  in.race.raceNumberText = std::to_string(truth.raceNumber);
  in.rows = rows.columns();
  // The division's course definition, as the page passes the state `course`.
  for (const auto& m : b.event.courses["courses"][0]["marks"]) {
    playback::SchemaMark sm;
    sm.sn = m["sn"].is_string() ? m["sn"].get<std::string>() : std::to_string(m["sn"].get<std::uint64_t>());
    sm.achievementType = m["achievement_type"].get<std::string>();
    sm.markIndex = m["mark_index"].is_number() ? m["mark_index"].get<double>() : kNaN;
    in.schemaMarks.push_back(sm);
  }
  in.hasCourse = !in.schemaMarks.empty();
  b.build = playback::buildRace(in);
  b.fixes.reserve(b.build.tracks.size());
  for (const auto& t : b.build.tracks) {
    FixStore& f = b.fixes.emplace_back();
    f.ts = t.fixes.ts;
    f.lat = t.fixes.lat;
    f.lon = t.fixes.lon;
    f.sog = t.fixes.sog;
    f.cog = t.fixes.cog;
    WindTrack w;
    w.sail = t.sailNum;
    w.isMark = t.isMark;
    w.isRC = t.isRC;
    w.fixes = f;
    // Every leg, as the page hands them over.
    for (const auto& lw : t.legWindows) {
      if (lw.leg < 1) continue;
      if (w.legs.size() < static_cast<size_t>(lw.leg)) w.legs.resize(static_cast<size_t>(lw.leg));
      w.legs[static_cast<size_t>(lw.leg - 1)] = {lw.start, lw.end};
    }
    b.tracks.push_back(w);
  }
  return b;
}

// A step reports the wind of its +-300 s window, so it is held to the true wind over that window: the generated
// wind oscillates by several degrees within minutes.
double truthTwdOver(const regatta::TruthRace& race, double from, double to) {
  std::vector<double> d;
  for (const auto& w : race.wind) {
    if (static_cast<double>(w.ts) >= from && static_cast<double>(w.ts) <= to) d.push_back(w.directionDeg);
  }
  return circMean(d);
}

// Derives the wind of a generated race and holds every step with a direction within 6 degrees of the true wind;
// returns how many steps had one. The build and the derivation are given a gun gunOffsetMs from the true one.
int expectStepsWithinSixDegrees(const regatta::Options& o, double gunOffsetMs = 0) {
  const BuiltRace b = buildGenerated(o, gunOffsetMs);
  const auto& truth = b.event.races.at(0);
  const double gun = static_cast<double>(truth.gunTs) + gunOffsetMs;
  const auto dw = estimateWind(b.tracks, gun, {}, nullptr);
  EXPECT_TRUE(dw) << o.seed;
  if (!dw) return 0;
  EXPECT_TRUE(dw->ok) << "seed " << o.seed << ": " << dw->tacks << " tacks, " << dw->gybes << " gybes";
  int steps = 0;
  for (const auto& s : dw->series) {
    if (!s.hasTacks) continue;
    ++steps;
    const double t = gun + s.tSec * 1000;
    EXPECT_LE(std::fabs(core::angleDiffDeg(s.twdTacks, truthTwdOver(truth, t - 300000, t + 300000))), 6)
        << "seed " << o.seed << " gun " << gunOffsetMs / 1000 << " s out, at " << s.tSec;
  }
  return steps;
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
// the beat for a minute, back below the line, mills and starts again), or a gun given early or late. The upwind end
// of the wind comes from the fleet's beat, which no such gun may turn round; foilers tack once a beat.
TEST(GeneratedRace, AGunMinutesOutLeavesTheWindTheRightWayRound) {
  struct Case {
    const char* what;
    regatta::BoatClass boatClass;
    bool recall;
    double gunOffsetSec;
  } cases[] = {
      {"the recalled start taken for the gun", regatta::BoatClass::Keelboat, true, -540},
      {"a recall, the race's own gun", regatta::BoatClass::Keelboat, true, 0},
      {"a gun four minutes early", regatta::BoatClass::Keelboat, false, -240},
      {"a gun four minutes late", regatta::BoatClass::Keelboat, false, 240},
      {"foilers, the recalled start taken for the gun", regatta::BoatClass::Foiler, true, -540},
  };
  for (const auto& c : cases) {
    for (const std::uint64_t seed : {1u, 7u}) {
      regatta::Options o = cleanFleet(seed);
      o.boatClass = c.boatClass;
      o.recall = c.recall;
      EXPECT_GT(expectStepsWithinSixDegrees(o, c.gunOffsetSec * 1000), 3) << c.what << ", seed " << seed;
    }
  }
}

TEST(GeneratedRace, EarlyStartersAreOverAndTheRestRankByTheirStart) {
  const BuiltRace b = buildGenerated(cleanFleet(3));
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
