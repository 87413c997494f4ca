// The leg ladder on small hand-made races: roundings, gaps, early starters and every way a finish is timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <tuple>

#include "engine/playback/race_build.h"
#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

TEST(LegLadder, TopMarkRoundingThresholds) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> way;  // from 50 m below the line, at 5 m/s
    bool rounds;
    double roundedAtX, roundedAtY;  // the first fix in the next state
  };
  const Case cases[] = {
      // Seen rounded on the first fix heading away (y 1005) or 10 m beyond the closest approach (y 1055); the next
      // leg starts where the boat passed the mark, square to the beat (y 1000).
      {"passes at 30 m", {{30, 1100}, {130, 1100}, {130, -100}}, true, 30, 1000},
      {"passes at 120 m", {{120, 1100}, {220, 1100}, {220, -100}}, true, 120, 1000},
      {"never within 150 m", {{160, 1100}, {260, 1100}, {260, -100}}, false, 0, 0},
      // Abeam of the mark 30 m off, it sails on, crosses above it 5 m off and runs down the far side: it passed the
      // mark when abeam of it.
      {"passes abeam, then over the top", {{30, 1000}, {30, 1005}, {-100, 1005}, {-100, 0}}, true, 30, 1000},
      // Passes the mark 30 m off, comes back below it, and passes it again 5 m off before running down: the last
      // pass is the rounding.
      {"passes twice", {{30, 1010}, {30, 990}, {5, 990}, {5, 1010}, {-100, 1010}, {-100, 0}}, true, 5, 1000},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    addCourse(b, kGun - 60000, kGun + 600000);
    sailWay(b, "7", c.way);
    auto in = baseInput(sortedByTime(b));
    labelCourse(in);
    const auto r = buildRace(in);
    const Track* boat = find(r, "7");
    ASSERT_NE(boat, nullptr) << c.name;
    std::size_t k = 0;
    while (k < boat->fixes.size() && boat->fixes.leg[k] < 4) ++k;
    if (!c.rounds) {
      EXPECT_EQ(k, boat->fixes.size()) << c.name;
      continue;
    }
    ASSERT_LT(k, boat->fixes.size()) << c.name;
    EXPECT_NEAR(xOf(boat->fixes.lon[k]), c.roundedAtX, 1) << c.name;
    EXPECT_NEAR(yOf(boat->fixes.lat[k]), c.roundedAtY, 1) << c.name;
  }
}

// A boat whose heading drops out at the top mark still shows which way it turned round it: the run starts where it
// passed the mark, not where a fix strays back over the mark's line as it runs down.
TEST(LegLadder, ABoatWithoutHeadingsPassesTheTopMarkOnItsSide) {
  for (const bool headings : {true, false}) {
    const auto r = buildRace(roundsTheTopMarkToPort(headings));
    const Track* boat = find(r, "7");
    ASSERT_NE(boat, nullptr) << headings;
    std::size_t k = 0;
    while (k < boat->fixes.size() && boat->fixes.leg[k] < 4) ++k;
    ASSERT_LT(k, boat->fixes.size()) << headings;
    EXPECT_NEAR(xOf(boat->fixes.lon[k]), 15, 1) << headings;
    EXPECT_NEAR(yOf(boat->fixes.lat[k]), 1000, 1) << headings;
  }
}

// A single leeward mark is seen passed when the boat recedes from it; the beat back starts where the boat passed it,
// square to the run, not 15 m on.
TEST(LegLadder, SingleLeewardMarkIsPassedSquareToTheRun) {
  struct Case {
    const char* name;
    double passX;
    double legFromY;  // y of the first fix of the beat back
  };
  const Case cases[] = {
      {"8 m off", 8, 300},
      {"60 m off", 60, 300},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    addCourse(b, kGun - 60000, kGun + 1800000);
    for (double t = kGun - 60000; t <= kGun + 1800000; t += 60000) b.fix(t, "1005", 0, 300, 0, 0, "L");
    double t = kGun - 30000;
    b.fix(t, "7", 30, -50, 0, 9.7, "S7");
    t = sail(b, "7", t, {30, -50}, {30, 1010});
    t = sail(b, "7", t, {30, 1010}, {c.passX, 1010});
    t = sail(b, "7", t, {c.passX, 1010}, {c.passX, 100});
    sail(b, "7", t, {c.passX, 100}, {c.passX + 100, 100});
    auto in = baseInput(sortedByTime(b));
    labelCourse(in);
    in.markOverrides.push_back({"1005", "set_mark", "Leeward Mark"});
    const auto r = buildRace(in);
    const Track* boat = find(r, "7");
    ASSERT_NE(boat, nullptr) << c.name;
    std::size_t k = 0;
    while (k < boat->fixes.size() && boat->fixes.leg[k] < 3) ++k;
    ASSERT_LT(k, boat->fixes.size()) << c.name;
    EXPECT_NEAR(yOf(boat->fixes.lat[k]), c.legFromY, 1) << c.name;
  }
}

// A boat silent for a while as it goes round a mark passed it where the straight line between its fixes either side
// of the gap crosses the mark's line (the top mark's at y 1000, the gate's at y 300), or, going round a gate's end
// from outside it, where that line comes nearest the end: the leg ends there, not at the first fix after the gap. One
// that comes out of the gap on another course turned inside it, where it went is not known: not inside the gap.
// A boat without headings is read by the bearings it sailed (see kHeadinglessGapPasses).
TEST(LegLadder, AMarkPassedInsideAGapIsTimedBetweenTheFixesEitherSide) {
  for (const bool headings : {true, false}) {
    for (const GapPass& c : headings ? std::span<const GapPass>(kGapPasses) : std::span(kHeadinglessGapPasses)) {
      const GapRace g = roundedInAGap(c.before, c.after, c.atTop, c.turnedDeg, headings);
      const auto r = buildRace(g.in);
      const Track* boat = find(r, "7");
      ASSERT_NE(boat, nullptr) << c.name;
      const auto w = std::find_if(boat->legWindows.begin(), boat->legWindows.end(),
                                  [&](const LegWindow& x) { return x.sourceLeg == (c.atTop ? 1 : 2); });
      ASSERT_NE(w, boat->legWindows.end()) << c.name;
      if (std::isnan(c.u)) EXPECT_GE(w->end, g.to) << c.name;
      else EXPECT_NEAR(w->end, g.from + (g.to - g.from) * c.u, 1) << c.name << " " << (w->end - g.from) / 1000;
    }
  }
}

// The course with an offset mark 400 m west of the top and a gate 300 m up, each named by hand, for half an hour.
void addOffsetCourse(RowsBuilder& b) {
  addCourse(b, kGun - 60000, kGun + 1800000);
  for (double t = kGun - 60000; t <= kGun + 1800000; t += 60000) {
    b.fix(t, "1004", -400, 1000, 0, 0, "O");
    b.fix(t, "1005", -50, 300, 0, 0, "L");
    b.fix(t, "1006", 50, 300, 0, 0, "R");
  }
}

// The offset course, and boat 7 from the start line up to the top mark and 180 m west of it, towards the offset:
// the time it is there.
double roundTheTop(RowsBuilder& b) {
  addOffsetCourse(b);
  double t = kGun - 30000;
  b.fix(t, "7", 30, -50, 0, 9.7, "S7");
  t = sail(b, "7", t, {30, -50}, {30, 1010});
  return sail(b, "7", t, {30, 1010}, {-150, 1010});
}

void labelOffsetCourse(RaceBuildInput& in) {
  labelCourse(in);
  in.markOverrides.push_back({"1004", "set_mark", "Offset Mark"});
  in.markOverrides.push_back({"1005", "set_mark", "Left Gate"});
  in.markOverrides.push_back({"1006", "set_mark", "Right Gate"});
}

TEST(LegLadder, OffsetMarkPassedAcrossAGapIsAnUnmeasuredLeg) {
  struct Case {
    const char* name;
    bool gapLap1, gapLap2;
    std::vector<int> unmeasured;  // legs recorded as not measured
  };
  const Case cases[] = {
      {"seen all the way round", false, false, {}},
      {"silent past the first offset", true, false, {1}},
      {"silent past the second offset", false, true, {3}},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    // Up to the top mark, west past the offset (within 250 m of it, then 600 m beyond), down through the gate, and
    // the same again.
    double t = roundTheTop(b);
    t = sail(b, "7", t, {-150, 1010}, {-1000, 1010}, c.gapLap1);
    t = sail(b, "7", t, {-1000, 1010}, {0, 250});
    t = sail(b, "7", t, {0, 250}, {30, 1010});
    t = sail(b, "7", t, {30, 1010}, {-150, 1010});
    t = sail(b, "7", t, {-150, 1010}, {-1000, 1010}, c.gapLap2);
    sail(b, "7", t, {-1000, 1010}, {-1000, 800});
    auto in = baseInput(sortedByTime(b));
    labelOffsetCourse(in);
    const auto r = buildRace(in);
    const Track* boat = find(r, "7");
    ASSERT_NE(boat, nullptr) << c.name;
    EXPECT_FALSE(std::isnan(firstAtLeg(*boat, 4))) << c.name;
    std::vector<int> legs;
    for (const auto& u : boat->unmeasuredLegs) {
      legs.push_back(u.leg);
      EXPECT_EQ(u.gapSec, 170) << c.name;  // 850 m at 5 m/s
      EXPECT_NEAR(u.mBeyond, 600, 1) << c.name;
    }
    EXPECT_EQ(legs, c.unmeasured) << c.name;
  }
}

// Silent from 250 m short of the offset mark to 670 m beyond it, south-west of it: a boat whose tracker sends no
// heading sailed away from the mark all the same (read as north it would be heading at it).
TEST(LegLadder, AnOffsetGonePastWithoutHeadingsIsAnUnmeasuredLeg) {
  for (const bool headings : {true, false}) {
    RowsBuilder b;
    double t = roundTheTop(b);
    t = sail(b, "7", t, {-150, 1010}, {-1000, 700}, true);
    sail(b, "7", t, {-1000, 700}, {0, 250});
    if (!headings)
      for (Row& row : b.rows())
        if (row.sn == "7") row.heading = NAN;
    auto in = baseInput(sortedByTime(b));
    labelOffsetCourse(in);
    const auto r = buildRace(in);
    const Track* boat = find(r, "7");
    ASSERT_NE(boat, nullptr) << headings;
    ASSERT_EQ(boat->unmeasuredLegs.size(), 1u) << headings;
    EXPECT_EQ(boat->unmeasuredLegs[0].leg, 1) << headings;
    EXPECT_NEAR(boat->unmeasuredLegs[0].mBeyond, 671, 1) << headings;
  }
}

TEST(LegLadder, EarlyStarterStartsAtItsClearTime) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 600000);
  double t = kGun - 30000;
  for (int i = 0; i < 120; ++i, t += 1000)
    b.fix(t, "7", 0, -50 + i * 5.0, 0, 9.7, "S7", "", t <= kGun + 39000 ? 1 : 0);
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto r = buildRace(in);
  const Track* boat = find(r, "7");
  EXPECT_EQ(boat->ocsClearTs, kGun + 40000);
  EXPECT_EQ(firstAtLeg(*boat, 1), kGun + 40000);
}

TEST(LegLadder, FinishByCrossingAndChoiceOfLine) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 900000);
  addBoat(b, "7", 30);
  addBoat(b, "8", 30, 20);
  addBoat(b, "9", 30, 40);
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto r = buildRace(in);
  EXPECT_TRUE(logged(r, "🏁 Finish line: RC/PIN fallback"));
  EXPECT_EQ(r.activeFinSn1, "1002");
  EXPECT_EQ(r.activeFinSn2, "1001");
  const Track* first = find(r, "7");
  ASSERT_TRUE(std::isfinite(first->finishTs));
  EXPECT_EQ(first->finishDeltaSeconds, 0);
  EXPECT_EQ(find(r, "8")->finishDeltaSeconds, 20);
  EXPECT_EQ(first->finishRank, 1);
  EXPECT_EQ(find(r, "9")->finishRank, 3);
  EXPECT_EQ(r.fleetFinishTs, find(r, "8")->finishTs);
  // Legs 1 and 4 only: two legs with windows gun -> first fix in state 4 -> finish.
  EXPECT_EQ(r.legCountInfo.legs, 2);
  EXPECT_EQ(r.legCountInfo.sourceLegs, (std::vector<int>{1, 4}));
  ASSERT_EQ(first->legCount, 2);
  EXPECT_EQ(first->legWindows[0].start, kGun);
  EXPECT_EQ(first->legWindows[0].end, firstAtLeg(*first, 4)) << first->legWindows[0].end - kGun << " "
                                                             << firstAtLeg(*first, 4) - kGun;
  EXPECT_EQ(first->legWindows[1].end, first->finishTs);
  EXPECT_EQ(first->legDebrief[0].name, "1st Upwind");
  EXPECT_EQ(first->legDebrief[1].name, "Run to Finish");
  EXPECT_EQ(first->legDebrief[0].delta, "Leader");
  EXPECT_EQ(find(r, "9")->legDebrief[1].delta.substr(find(r, "9")->legDebrief[1].delta.size() - 7), "(+0:40)");
  EXPECT_EQ(first->coveragePct, 100);
}

TEST(LegLadder, FinishByCrossingIsBetweenTheLineEnds) {
  struct Case {
    const char* name;
    double backX;  // the lane back down; the line runs from x = -100 to 100
    bool finishes;
  };
  const Case cases[] = {
      {"between the ends", 40, true},
      {"across the extension 150 m beyond the committee boat", 250, false},
      {"across the extension 400 m beyond it", 500, false},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    addCourse(b, kGun - 60000, kGun + 900000);
    double t = kGun - 30000, y = -50;
    for (; y < 1100; y += 5, t += 1000) b.fix(t, "7", 30, y, 0, 9.7, "S7");
    for (; y > -100; y -= 5, t += 1000) b.fix(t, "7", c.backX, y, 180, 9.7, "S7");
    auto in = baseInput(sortedByTime(b));
    labelCourse(in);
    const auto r = buildRace(in);
    EXPECT_EQ(std::isfinite(find(r, "7")->finishTs), c.finishes) << c.name;
  }
}

// Far from the line the boat crosses its extension (600 m beyond the committee boat), then reappears after a gap
// 40 m short of the line, on the side it came to: that is no crossing; the one through the line after it is.
TEST(LegLadder, TheFinishLineIsCrossedOnlyWhereTheBoatChangesSideNearIt) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 900000);
  double t = kGun - 30000, x = 30, y = -50;
  for (; y < 1100; y += 5, t += 1000) b.fix(t, "7", x, y, 360, 9.7, "S7");
  for (; x < 700; x += 5, t += 1000) b.fix(t, "7", x, y, 90, 9.7, "S7");
  for (; y > -40; y -= 5, t += 1000) b.fix(t, "7", x, y, 180, 9.7, "S7");
  t += 200000;
  for (y = -40; y < 100; y += 5, t += 1000) b.fix(t, "7", 30, y, 360, 9.7, "S7");
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto r = buildRace(in);
  const Track* boat = find(r, "7");
  ASSERT_EQ(boat->crossings.size(), 1u) << allLogs(r);
  EXPECT_NEAR(yOf(boat->crossings[0].lat), 0, 0.5);
  EXPECT_NEAR(xOf(boat->crossings[0].lon), 30, 0.5);
  EXPECT_TRUE(boat->crossings[0].betweenEnds);
}

// On its way to the finish the boat first sails across the line's extension 60 m beyond the committee boat, then
// comes back and crosses between the ends: that second crossing is its finish.
TEST(LegLadder, StageFinishIsACrossingBetweenTheLineEnds) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 900000);
  double t = kGun;
  auto leg = [&](double x0, double y0, double x1, double y1, const char* stage) {
    const int n = static_cast<int>(std::hypot(x1 - x0, y1 - y0) / 5);
    for (int i = 0; i < n; ++i, t += 1000)
      b.fix(t, "8", x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n, 0, 9.7, "S8", stage);
  };
  leg(0, -50, 0, 500, "racing");
  leg(0, 500, 160, 500, "racing");
  leg(160, 500, 160, -50, "finishing");
  leg(160, -50, 0, -50, "finishing");
  const double before = t;
  leg(0, -50, 0, 50, "finishing");
  leg(0, 50, 0, 100, "finished");
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto r = buildRace(in);
  const Track* boat = find(r, "8");
  ASSERT_TRUE(std::isfinite(boat->finishTs)) << allLogs(r);
  EXPECT_EQ(boat->finishTs, before + 10000) << allLogs(r);  // on the line at x 0, the fix before the first north of it
}

// Two boats finish between their fixes: A crosses 10.9 s into its run to the line, its next fix at 11 s; B crosses at
// 10.2 s, its next fix at 11.15 s. Each finish is the crossing itself, and B, first across, is first.
TEST(LegLadder, FinishesAreTimedBetweenTheFixesAroundTheLine) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 900000);
  const double run = kGun + 600000;
  for (const auto& [sn, y0, lagMs] : {std::tuple{"8", -54.5, 0.0}, std::tuple{"9", -50.25, 150.0}}) {
    double t = kGun;
    for (double y = -50; y < 500; y += 5, t += 1000) b.fix(t, sn, 0, y, 0, 9.7, std::string("S") + sn, "racing");
    for (t = run - 60000; t < run; t += 1000) b.fix(t + lagMs, sn, 0, y0 - 5 * (run - t) / 1000, 0, 9.7, std::string("S") + sn, "finishing");
    for (int i = 0; i <= 20; ++i)
      b.fix(run + lagMs + i * 1000, sn, 0, y0 + 5 * i, 0, 9.7, std::string("S") + sn, i < 15 ? "finishing" : "finished");
  }
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto r = buildRace(in);
  const Track *a = find(r, "8"), *c = find(r, "9");
  ASSERT_TRUE(std::isfinite(a->finishTs) && std::isfinite(c->finishTs)) << allLogs(r);
  EXPECT_NEAR(a->finishTs - run, 10900, 1) << allLogs(r);
  EXPECT_NEAR(c->finishTs - run, 10200, 1);
  EXPECT_EQ(c->finishRank, 1);
  EXPECT_EQ(a->finishRank, 2);
  EXPECT_NEAR(a->finishDeltaSeconds, 0.7, 0.002);
}

// The committee boat swings on its anchor and the finish line sweeps over a boat lying still 40 m from it: the boat
// is now on the other side of the line, as the line crossed it, once each way.
TEST(LegLadder, AFinishLineThatSwingsOverTheBoatIsCrossedWhereItPassesIt) {
  RowsBuilder b;
  for (double t = kGun - 60000; t <= kGun + 600000; t += 60000) {
    b.fix(t, "1001", -100, 0, 0, 0, "P");
    b.fix(t, "1003", 0, 1000, 0, 0, "T");
  }
  // North 30 m to south 30 m of the pin's latitude over the first two minutes, and back over the next two.
  for (double s = -60; s <= 600; s += 10) {
    const double y = s < 0 ? 30 : s < 120 ? 30 - s / 2 : s < 240 ? -30 + (s - 120) / 2 : 30;
    b.fix(kGun + s * 1000, "1002", 100, y, 0, 0, "RC");
  }
  for (double s = -30; s <= 300; s += 1) b.fix(kGun + s * 1000, "7", 60, 5, 0, 0, "S7");
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto r = buildRace(in);
  const Track* boat = find(r, "7");
  // At x 60 the line lies at 0.8 of the committee boat's y: over y 5 when it is at 6.25, 47.5 s and 192.5 s on.
  ASSERT_EQ(boat->crossings.size(), 2u) << allLogs(r);
  EXPECT_NEAR(boat->crossings[0].ts - kGun, 47500, 1000);
  EXPECT_NEAR(boat->crossings[1].ts - kGun, 192500, 1000);
  for (const auto& c : boat->crossings) EXPECT_TRUE(c.betweenEnds);
}

TEST(LegLadder, StageFinishTakesTheCrossingAndResetsEarlierFinishedFixes) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 900000);
  addBoat(b, "7", 30);
  // The boat's rows say "finishing" then "finished" later; it crosses back over the line 60 s after its finish and
  // again at the finish proper: the crossing inside the stage window wins.
  auto& rows = b.rows();
  double last = 0;
  for (auto& r : rows)
    if (r.sn == "7") last = r.ts;
  for (int i = 1; i <= 60; ++i) {
    const auto p = testing::at(9, -100 + i * 5.0);
    rows.push_back({last + i * 1000.0, "7", p.lat, p.lon, 9.7, 0, "S7", i < 50 ? "finishing" : "finished", "", 0});
  }
  for (int i = 1; i <= 60; ++i) {
    const auto p = testing::at(9, 200 - i * 5.0);
    rows.push_back({last + 60000 + i * 1000.0, "7", p.lat, p.lon, 9.7, 180, "S7", "finished", "", 0});
  }
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto r = buildRace(in);
  const Track* t = find(r, "7");
  EXPECT_TRUE(logged(r, "🏁 State-based finish resolution: 1 boats finished via DoroZuded finishing-phase crossings"));
  ASSERT_TRUE(std::isfinite(t->finishTs));
  EXPECT_GT(t->finishTs, last);
  for (std::size_t i = 0; i < t->fixes.size(); ++i) {
    if (t->fixes.ts[i] < t->finishTs) {
      EXPECT_NE(t->fixes.leg[i], 5) << i;
    } else {
      EXPECT_EQ(t->fixes.leg[i], 5) << i;
    }
  }
}

}  // namespace
}  // namespace selvane::playback
