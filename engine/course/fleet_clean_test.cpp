#include "engine/course/fleet_clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "engine/core/angles.h"
#include "engine/testing/fleet_doc.h"

namespace selvane::course::fleet {
namespace {

using testing::at;
using testing::BoatPath;
using testing::fixAt;

constexpr double kT0 = 1.7e12;
constexpr double kKnot = 1 / kKnotsPerMs;  // metres a second

RaceDoc docOf(std::vector<EngineBoat> boats) {
  RaceDoc d;
  d.boats = std::move(boats);
  return d;
}

TEST(AxisOffsets, SplitsUpAndAcrossWithClockwisePositive) {
  struct Case {
    double north, east, up, across;
  } cases[] = {{100, 0, 100, 0}, {0, 100, 0, 100}, {0, -100, 0, -100}, {-100, 0, -100, 0}, {100, 100, 100, 100}};
  for (const auto& c : cases) {
    const AxisOffsets o = axisOffsets(at(0, 0), 0, at(c.north, c.east));
    EXPECT_NEAR(o.up, c.up, 0.1) << c.north << "," << c.east;
    EXPECT_NEAR(o.across, c.across, 0.1) << c.north << "," << c.east;
  }
  // Against an axis from 90 degrees a point to the south lies clockwise of it.
  EXPECT_NEAR(axisOffsets(at(0, 0), 90, at(-50, 0)).across, 50, 0.1);
}

TEST(Texts, WholeMillisecondsAndFixedDecimalsAsThePageWrites) {
  EXPECT_EQ(msText(1718445840490.4), "1718445840490");
  EXPECT_EQ(fixedText(45.1, 5), "45.10000");
  EXPECT_EQ(fixedText(0.015625, 5), "0.01563");  // a binary tie rounds away from zero, as toFixed does
  EXPECT_EQ(fixedText(-0.0, 2), "0.00");
  EXPECT_EQ(fixedText(-18.123456, 5), "-18.12346");
}

// Three boats of 100 honest 10 kn segments each; one of them has a fix thrown 200 m off its line.
TEST(CleanTracks, DropsASpikeAgainstThreeTimesTheFleetP99) {
  std::vector<EngineBoat> boats;
  for (int b = 0; b < 3; ++b) {
    BoatPath p(std::to_string(b), kT0, 0, b * 100.0);
    p.to(100 * 10 * kKnot, b * 100.0, 10 * kKnot);
    boats.push_back(p.boat);
  }
  const std::size_t before = boats[1].fixes.size();
  const EngineFix moved = fixAt(boats[1].fixes[50].ts, 50 * 10 * kKnot, 100 + 200);
  boats[1].fixes[50] = moved;
  const RaceDoc c = cleanTracks(docOf(boats));
  ASSERT_TRUE(c.cleaned);
  EXPECT_NEAR(c.cleaned->p99Kt, 10, 0.01);
  EXPECT_NEAR(c.cleaned->thresholdKt, 30, 0.05);
  EXPECT_EQ(c.cleaned->rejected, 1);
  EXPECT_EQ(c.boats[1].fixes.size(), before - 1);
  for (const auto& f : c.boats[1].fixes) EXPECT_NE(f.ts, moved.ts);
}

TEST(CleanTracks, SlowFleetKeepsTheFloorAndTrackEndsStay) {
  // 3 kn boats: the threshold stays at 25 kn; a wild first and last fix are never removed.
  BoatPath p("1", kT0, 0, 0);
  p.to(300 * 3 * kKnot, 0, 3 * kKnot);
  EngineBoat b = p.boat;
  b.fixes.front() = fixAt(b.fixes.front().ts, -500, 0);
  b.fixes.back() = fixAt(b.fixes.back().ts, 5000, 0);
  const std::size_t n = b.fixes.size();
  const RaceDoc c = cleanTracks(docOf({b}));
  EXPECT_NEAR(c.cleaned->p99Kt, 3, 0.01);
  EXPECT_EQ(c.cleaned->thresholdKt, kSpikeFloorKn);
  EXPECT_EQ(c.boats[0].fixes.size(), n);
  // A two-fix boat has no middle fix to drop.
  const SpikeResult two = dropSpikes(std::vector<EngineFix>{fixAt(kT0, 0, 0), fixAt(kT0 + 1000, 1000, 0)}, 25);
  EXPECT_EQ(two.rejected, 0);
}

TEST(TrackCoverage, CountsStepsOverTwentySecondsAsMissing) {
  std::vector<EngineFix> f;
  double ts = kT0;
  // Ten minutes: 480 s of 1 s steps, one 60 s step, 60 s of 1 s steps.
  for (int i = 0; i <= 480; ++i, ts += 1000) f.push_back(fixAt(ts, i, 0));
  ts += 59000;
  for (int i = 0; i <= 60; ++i, ts += 1000) f.push_back(fixAt(ts, 600 + i, 0));
  const Coverage c = trackCoverage(f);
  EXPECT_EQ(c.coveragePct, 90);
  EXPECT_EQ(c.longestGapSec, 60);

  EXPECT_FALSE(trackCoverage(std::vector<EngineFix>{fixAt(kT0, 0, 0)}).coveragePct);
  // Two fixes at one time: no time at all, so no share, and no gap.
  const Coverage same = trackCoverage(std::vector<EngineFix>{fixAt(kT0, 0, 0), fixAt(kT0, 1, 0)});
  EXPECT_FALSE(same.coveragePct);
  EXPECT_EQ(same.longestGapSec, 0);
}

// Five boats 400 m below a 200 m line, then packed 20 m below it, then away upwind at 5 m/s from `leaveTs`.
RaceDoc packingFleet(double leaveTs, bool withLine = true, double packM = 20, bool leaves = true) {
  std::vector<EngineBoat> boats;
  for (int b = 0; b < 5; ++b) {
    const double east = -80 + 40 * b;
    BoatPath p(std::to_string(b), kT0, -400, east);
    p.to(-packM, east, 2);  // 190 s
    while (p.ts < leaveTs) p.wait(1000);
    if (leaves) p.to(800, east, 5);
    boats.push_back(p.boat);
  }
  RaceDoc d = docOf(boats);
  if (withLine) d.facts.startLine = Line{at(0, 100), at(0, -100)};
  return d;
}

TEST(PackLeave, FindsTheFleetLeavingTheLineAfterPacking) {
  const double leave = kT0 + 400000;
  const auto ts = packLeaveTs(packingFleet(leave));
  ASSERT_TRUE(ts);
  // The smoothed series lags by a few buckets; it reports a bucket start.
  EXPECT_GT(*ts, leave);
  EXPECT_LT(*ts, leave + 90000);
  EXPECT_EQ(std::fmod(*ts - kT0, kPackBucketMs), 0);
  // Never within half a line length of the line: no packing, no time.
  EXPECT_FALSE(packLeaveTs(packingFleet(leave, true, 150, false)));
  EXPECT_FALSE(packLeaveTs(packingFleet(leave, false)));
}

TEST(PackLeave, BucketsCountFromTheEarliestFixOfAnyBoat) {
  RaceDoc d = docOf({EngineBoat{"a", "a", {fixAt(kT0, -50, 0), fixAt(kT0 + 5000, -50, 0)}, {}, {}, {}, {}},
                     EngineBoat{"b", "b", {fixAt(kT0 + 25000, -50, 0), fixAt(kT0 + 26000, -50, 0)}, {}, {}, {}, {}}});
  d.facts.startLine = Line{at(0, 100), at(0, -100)};
  const auto s = packSeries(d);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->origin, kT0);
  EXPECT_EQ(s->buckets, (std::vector<std::int64_t>{0, 2}));
  EXPECT_NEAR(s->smoothed[0], 50, 0.1);
}

TEST(PackLeave, TightestPackAndLeaveReadListPositions) {
  // Line 100 m: packing below 50, leaving at the tightest + 50.
  PackSeries s{kT0, 100, {0, 1, 2, 3, 4, 7}, {300, 40, 20, 30, 69, 71}};
  EXPECT_EQ(packLeaveFromSeries(s), kT0 + 7 * kPackBucketMs);
  s.smoothed = {300, 40, 20, 30, 69, 69};
  EXPECT_FALSE(packLeaveFromSeries(s));
  s.smoothed = {300, 300, 300, 300, 300, 300};
  EXPECT_FALSE(packLeaveFromSeries(s));
}

TEST(FindGun, StageGunCheckedAgainstPackLeave) {
  const RaceDoc base = packingFleet(kT0 + 400000);
  const double pack = *packLeaveTs(base);
  struct Case {
    const char* name;
    std::optional<double> stage;
    bool line;
    std::optional<double> ts;
    double confidence;
    std::string how;
  } cases[] = {
      {"4 min apart", pack - 240000, true, pack - 240000, 1,
       "race_stage → in_progress at " + msText(pack - 240000) + " ms (fleet pack/leave agrees at " + msText(pack) +
           " ms)"},
      {"6 min apart", pack + 360000, true, pack + 360000, 0.9,
       "race_stage → in_progress at " + msText(pack + 360000) + " ms (fleet pack/leave disagrees at " + msText(pack) +
           " ms)"},
      {"no line", pack, false, pack, 0.9, "race_stage → in_progress at " + msText(pack) + " ms"},
      {"pack/leave only", std::nullopt, true, pack, 0.5, "fleet pack/leave at " + msText(pack) + " ms"},
      {"nothing", std::nullopt, false, std::nullopt, 0, "no race_stage and no start line to pack against"},
  };
  for (const auto& c : cases) {
    RaceDoc d = base;
    d.raceStage.gunTs = c.stage;
    if (!c.line) d.facts.startLine.reset();
    const GunEstimate g = findGun(d);
    EXPECT_EQ(g.ts, c.ts) << c.name;
    EXPECT_EQ(g.confidence, c.confidence) << c.name;
    EXPECT_EQ(g.how, c.how) << c.name;
  }
}

// A general recall: the fleet packs on the line and leaves it for a start that is recalled, sails back below the line,
// packs again and leaves at the gun ten minutes later.
TEST(FindGun, AfterARecallThePackBeforeTheGunChecksIt) {
  const double recalled = kT0 + 400000, gun = kT0 + 1000000;
  std::vector<EngineBoat> boats;
  for (int b = 0; b < 5; ++b) {
    const double east = -80 + 40 * b;
    BoatPath p(std::to_string(b), kT0, -400, east);
    p.to(-20, east, 2);
    while (p.ts < recalled) p.wait(1000);
    p.to(300, east, 5).to(-400, east, 3).to(-20, east, 2);
    while (p.ts < gun) p.wait(1000);
    p.to(800, east, 5);
    boats.push_back(p.boat);
  }
  RaceDoc d = docOf(boats);
  d.facts.startLine = Line{at(0, 100), at(0, -100)};
  const double first = *packLeaveTs(d);
  EXPECT_LT(first, recalled + 90000);
  d.raceStage.gunTs = gun;
  const GunEstimate g = findGun(d);
  EXPECT_EQ(g.ts, gun);
  EXPECT_EQ(g.confidence, 1) << g.how;
  EXPECT_NE(g.how.find("agrees at"), std::string::npos) << g.how;
}

TEST(TurnPoints, NeedABaselineOfFifteenOrFortyMetresAndASixtyDegreeTurn) {
  // Drifting about one spot, never more than 7 m from it: no fix lies 15 m from another.
  BoatPath drift("d", kT0, 0, 0);
  for (int i = 0; i < 300; ++i) {
    const double a = i * 2.399;  // golden-angle spiral inside 7 m
    drift.boat.fixes.push_back(fixAt(kT0 + (i + 1) * 1000.0, 7 * std::sin(a) * std::sqrt(i / 300.0),
                                     7 * std::cos(a) * std::sqrt(i / 300.0)));
  }
  EXPECT_TRUE(turnPoints(docOf({drift.boat}), 0).empty());

  // North 300 m, then east: the turn shows as a run of points about the corner, within the 40 m baseline of it; a
  // 45-degree bend shows none.
  BoatPath corner("c", kT0, 0, 0);
  corner.to(300, 0).to(300, 300);
  BoatPath bend("b", kT0, 0, 1000);
  bend.to(300, 1000).to(600, 1300);
  const auto pts = turnPoints(docOf({corner.boat, bend.boat}), 0);
  ASSERT_FALSE(pts.empty());
  for (const auto& p : pts) {
    EXPECT_EQ(p.boat, 0);
    EXPECT_LT(geo::distanceMeters(p.lat, p.lon, at(300, 0).lat, at(300, 0).lon), kTurnWideBaselineM);
  }
  // A rounding sailed on an arc of 30 m: over 15 m it turns by 29 degrees, over 40 m by more than 60.
  BoatPath arc("a", kT0, 0, 2000);
  arc.to(300, 2000);
  for (int deg = 5; deg <= 180; deg += 5) {
    const double a = geo::toRad(deg);
    arc.to(300 + 30 * std::sin(a), 2030 - 30 * std::cos(a), 3);
  }
  arc.to(0, 2060);
  const auto round = turnPoints(docOf({arc.boat}), 0);
  ASSERT_FALSE(round.empty());
  for (const auto& p : round) EXPECT_LT(geo::distanceMeters(p.lat, p.lon, at(315, 2030).lat, at(315, 2030).lon), 60);
  // The window bounds the fixes looked at.
  EXPECT_TRUE(turnPoints(docOf({corner.boat}), 0, kT0 + 30000).empty());
}

TEST(TurnPoints, AFastBoatsWideTurnIsSeenOverEightSeconds) {
  // A bear-away of 90 degrees on an arc of 72 m: at 15 m/s (29 kn) 7.5 s long, and 40 m either side covers under
  // 3 s of it (about 35 degrees). At 3.5 m/s the same arc takes 32 s, and 40 m (11 s) is all the test looks at.
  struct Case {
    const char* name;
    double speedMs, stepMs;
    bool turn;
  } cases[] = {
      {"foiler at 1 Hz", 15, 1000, true},
      {"foiler at 10 Hz", 15, 100, true},
      {"foiler at 40 kn, 5 Hz", 40 * kKnot, 200, true},
      {"keelboat on the same arc", 3.5, 1000, false},
  };
  for (const auto& c : cases) {
    // North 600 m, the arc, east 600 m, at an even speed.
    const double arc = 72 * std::numbers::pi / 2;
    EngineBoat b;
    b.id = "f";
    for (double t = 0, d = 0; d <= 1200 + arc; t += c.stepMs, d = c.speedMs * t / 1000) {
      const double a = std::clamp(d - 600, 0.0, arc) / 72;
      const double n = std::min(d, 600.0) + 72 * std::sin(a), e = 72 - 72 * std::cos(a) + std::max(0.0, d - 600 - arc);
      b.fixes.push_back(fixAt(kT0 + t, n, e));
    }
    const auto pts = turnPoints(docOf({b}), 0);
    EXPECT_EQ(!pts.empty(), c.turn) << c.name;
    // Where it turned: on the arc, not on the straights before and after it.
    const geo::LatLon middle = at(600 + 72 * std::sin(geo::toRad(45)), 72 - 72 * std::cos(geo::toRad(45)));
    for (const auto& t : pts) EXPECT_LT(geo::distanceMeters(t.lat, t.lon, middle.lat, middle.lon), 60) << c.name;
  }
}

// The walk from a fix to the fixes one baseline behind and ahead of it, fix by fix with exact distances: what the turn
// tests must find however they skip ahead.
bool plainTurnsAt(const std::vector<EngineFix>& f, std::size_t i, double baselineM, int steps, double spanMs,
                  double minSpanMs, double angleDeg) {
  auto near = [&](std::size_t j) { return geo::distanceMeters(f[j].lat, f[j].lon, f[i].lat, f[i].lon) < baselineM; };
  std::size_t back = i, front = i;
  for (int k = 0; back > 0 && k < steps && f[i].ts - f[back].ts <= spanMs &&
                  (near(back) || f[i].ts - f[back].ts < minSpanMs);
       ++k) {
    --back;
  }
  for (int k = 0; front + 1 < f.size() && k < steps && f[front].ts - f[i].ts <= spanMs &&
                  (near(front) || f[front].ts - f[i].ts < minSpanMs);
       ++k) {
    ++front;
  }
  if (near(back) || near(front)) return false;
  const double in = geo::bearingDeg(f[back].lat, f[back].lon, f[i].lat, f[i].lon);
  const double out = geo::bearingDeg(f[i].lat, f[i].lon, f[front].lat, f[front].lon);
  return core::absAngleDiffDeg(in, out) > angleDeg;
}

// Turn points (bends) of every boat over all its fixes, by the plain walk.
std::vector<TurnPoint> plainPoints(const RaceDoc& doc, bool bends) {
  std::vector<TurnPoint> out;
  constexpr int kAll = std::numeric_limits<int>::max();
  for (std::size_t bi = 0; bi < doc.boats.size(); ++bi) {
    const auto& f = doc.boats[bi].fixes;
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
      const bool turns =
          bends ? plainTurnsAt(f, i, kTurnWideBaselineM, kAll, kTurnWideSpanMs, 0, kBendAngleDeg)
                : plainTurnsAt(f, i, kTurnBaselineM, kTurnBaselineSteps, INFINITY, 0, kTurnAngleDeg) ||
                      plainTurnsAt(f, i, kTurnWideBaselineM, kAll, kTurnWideSpanMs, kTurnWideMinMs, kTurnAngleDeg);
      if (turns) out.push_back({f[i].lat, f[i].lon, f[i].ts, static_cast<int>(bi)});
    }
  }
  return out;
}

TEST(TurnPoints, AgreeWithAPlainWalkFromEveryFix) {
  // Wandering boats: a course that drifts and now and then swings hard, sailed at varying speed (at rest with a
  // metre of jitter too), with silent spells longer than the wide test's reach and repeated timestamps.
  struct Case {
    const char* name;
    double lat, lon, stepMs, speedMs;
    int fixes;
  } cases[] = {
      {"keelboat at 1 Hz", 45, 5, 1000, 3, 900},
      {"dinghy at 5 Hz", 45, 5, 200, 2.5, 1500},
      {"foiler at 10 Hz", 45, 5, 100, 15, 1500},
      {"slow boat at 10 Hz", 45, 5, 100, 1, 3000},
      {"near the pole", 84, 20, 500, 3, 900},
      {"near the antimeridian", -40, 179.6, 500, 3, 900},
  };
  std::uint32_t s = 11;
  auto rnd = [&] {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / 16777216.0;
  };
  for (const auto& c : cases) {
    RaceDoc doc;
    for (int b = 0; b < 3; ++b) {
      EngineBoat boat;
      boat.id = std::to_string(b);
      double lat = c.lat, lon = c.lon, ts = kT0, heading = 360 * rnd();
      for (int i = 0; i < c.fixes; ++i) {
        // Silent for a while about once in 250 s, a hard swing about once in 100 s, a wander of a few degrees a
        // second; now and then the same timestamp again.
        const double sec = c.stepMs / 1000, r = rnd();
        if (r < 0.004 * sec) ts += 90000;
        if (r < 0.99) ts += c.stepMs;
        if (rnd() < 0.01 * sec) heading += rnd() < 0.5 ? 100 : -100;
        heading += 20 * sec * (rnd() - 0.5);
        const bool resting = (i / 200) % 4 == 3;
        const double step = resting ? 0 : c.speedMs * (0.5 + rnd()) * c.stepMs / 1000;
        const geo::LatLon p = geo::destinationPoint(lat, lon, step, std::fmod(heading + 720, 360));
        lat = p.lat;
        lon = p.lon;
        const geo::LatLon jitter =
            resting ? geo::destinationPoint(lat, lon, rnd(), 360 * rnd()) : geo::LatLon{lat, lon};
        boat.fixes.push_back({ts, jitter.lat, jitter.lon, NAN, NAN});
      }
      doc.boats.push_back(std::move(boat));
    }
    for (const bool bends : {false, true}) {
      const auto want = plainPoints(doc, bends);
      const auto got = bends ? bendPoints(doc) : turnPoints(doc, -INFINITY);
      ASSERT_FALSE(want.empty()) << c.name;
      ASSERT_EQ(got.size(), want.size()) << c.name << (bends ? " bends" : "");
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].boat, want[k].boat) << c.name << " " << k;
        EXPECT_EQ(got[k].ts, want[k].ts) << c.name << " " << k;
        EXPECT_EQ(got[k].lat, want[k].lat) << c.name << " " << k;
      }
    }
  }
}

TEST(ClusterTurnPoints, FirstCreatedClusterInReachTakesThePoint) {
  auto pt = [](double n, double e, int boat, double ts) {
    const auto p = at(n, e);
    return TurnPoint{p.lat, p.lon, ts, boat};
  };
  // The third point is within 80 m of both clusters' centres: the older one takes it.
  const std::vector<TurnPoint> pts{pt(0, 0, 0, 1), pt(0, 100, 1, 2), pt(0, 50, 2, 3), pt(0, 50, 0, 4)};
  const auto c = clusterTurnPoints(pts);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].n, 3);
  EXPECT_EQ(c[0].boatCount, 2);
  EXPECT_EQ(c[0].ts0, 1);
  EXPECT_EQ(c[0].ts1, 4);
  EXPECT_NEAR(c[0].center.lon, (pts[0].lon + 2 * pts[2].lon) / 3, 1e-12);
  EXPECT_EQ(c[1].n, 1);
}

TEST(ClusterTurnPoints, GridAgreesWithAPlainScanAcrossMovingCentres) {
  // Points drifting slowly east drag their cluster's centre along; a plain first-fit scan is the reference.
  std::vector<TurnPoint> pts;
  std::uint32_t s = 7;
  auto rnd = [&] {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / 16777216.0;
  };
  for (int i = 0; i < 3000; ++i) {
    const auto p = at(400 * rnd() - 200, i * 0.5 + 300 * rnd());
    pts.push_back({p.lat, p.lon, static_cast<double>(i), i % 17});
  }
  const auto got = clusterTurnPoints(pts, 80);
  std::vector<TurnCluster> want;
  for (const auto& p : pts) {
    std::size_t k = 0;
    while (k < want.size() && !(geo::distanceMeters(want[k].center.lat, want[k].center.lon, p.lat, p.lon) < 80)) ++k;
    if (k == want.size()) {
      want.push_back({});
      want[k].center = {p.lat, p.lon};
    }
    auto& c = want[k];
    c.sumLat += p.lat;
    c.sumLon += p.lon;
    c.n += 1;
    c.center = {c.sumLat / c.n, c.sumLon / c.n};
  }
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].n, want[k].n) << k;
}

// Five boats round a windward mark 1 500 m north of the line; eight round a leeward gate 100 m north of it.
RaceDoc windwardAndLeeward() {
  std::vector<EngineBoat> boats;
  for (int b = 0; b < 5; ++b) {
    BoatPath p("w" + std::to_string(b), kT0, 0, -40 + 20 * b);
    p.to(1500, 0).to(900, 400);
    boats.push_back(p.boat);
  }
  for (int b = 0; b < 8; ++b) {
    BoatPath p("l" + std::to_string(b), kT0, 400, -40 + 10 * b);
    p.to(100, 0).to(400, -300);
    boats.push_back(p.boat);
  }
  RaceDoc d = docOf(boats);
  d.facts.startLine = Line{at(0, 100), at(0, -100)};
  return d;
}

TEST(WindAxis, PointsAtTheFarClusterNotTheBusierOneByTheLine) {
  const RaceDoc d = windwardAndLeeward();
  const auto c = windwardCluster(d, kT0, at(0, 0));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->boatCount, 5);
  GunEstimate gun{kT0, "", 1};
  const auto axis = windAxis(d, gun);
  ASSERT_EQ(axis.size(), 1u);
  EXPECT_NEAR(std::fmod(axis[0].deg + 180, 360) - 180, 0, 2);
  EXPECT_EQ(axis[0].fromTs, kT0);
  EXPECT_FALSE(axis[0].toTs);
  EXPECT_EQ(axis[0].how, "start-line midpoint → 5 boats turning at (" + fixedText(c->center.lat, 5) + ", " +
                             fixedText(c->center.lon, 5) + ")");
  // No gun, no line, or too few turning boats: no axis.
  EXPECT_TRUE(windAxis(d, GunEstimate{}).empty());
  RaceDoc noLine = d;
  noLine.facts.startLine.reset();
  EXPECT_TRUE(windAxis(noLine, gun).empty());
  RaceDoc four = d;
  four.boats.resize(4);
  EXPECT_TRUE(windAxis(four, gun).empty());
}

// Ten boats start on a line across the origin and sail their legs; the windward mark lies due north.
TEST(WindAxis, PointsAtTheWindwardMarkOfThePlacesTheFleetTurnedAt) {
  struct Case {
    const char* why;
    void (*sail)(BoatPath& p, int boat);
    int windwardBoats;
  } cases[] = {
      // A trapezoid's fleet rounds the reaching mark and the outer gate every lap, as often as the windward mark, and
      // one boat that overstood the windward mark turned wide of it: the first place the fleet turned at is the
      // windward one.
      {"the reaching mark and the outer gate, as busy",
       [](BoatPath& p, int b) { p.to(1500, b == 9 ? 300 : 0).to(1100, -1000).to(600, -950).to(700, -600); }, 9},
      // Every boat tacks once on the layline halfway up; three round the windward mark so wide that their turns lie
      // outside its cluster: the tacks are the busier place, and turned at first, but lie well below the mark.
      {"layline tacks halfway up, busier",
       [](BoatPath& p, int b) { p.to(600, 600 + 5 * b).to(1200, b < 7 ? 0 : 200 + 100 * (b - 7)).to(100, 0); }, 7},
  };
  for (const auto& c : cases) {
    std::vector<EngineBoat> boats;
    for (int b = 0; b < 10; ++b) {
      BoatPath p("t" + std::to_string(b), kT0, 0, -40 + 10 * b);
      c.sail(p, b);
      boats.push_back(p.boat);
    }
    RaceDoc d = docOf(boats);
    d.facts.startLine = Line{at(0, 100), at(0, -100)};
    const auto w = windwardCluster(d, kT0, at(0, 0));
    ASSERT_TRUE(w) << c.why;
    EXPECT_EQ(w->boatCount, c.windwardBoats) << c.why;
    const auto axis = windAxis(d, GunEstimate{kT0, "", 1});
    ASSERT_EQ(axis.size(), 1u) << c.why;
    EXPECT_NEAR(std::fmod(axis[0].deg + 180, 360) - 180, 0, 2) << c.why;
  }
}

}  // namespace
}  // namespace selvane::course::fleet
