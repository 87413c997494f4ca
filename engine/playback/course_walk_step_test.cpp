// Which course the race build walks, on generated races loaded with no course chosen (or one chosen by hand): the
// course letter, the three laps a windward-leeward fleet sailed, the trapezoid a fleet sailed round a mark of no role,
// or none (the ladder's legs).
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/playback/race_build.h"
#include "engine/testing/race_build_kit.h"
#include "engine/testing/regatta_input.h"

namespace selvane::playback {
namespace {

struct WalkCase {
  const char* cell;
  std::uint64_t seed;
  const char* letter;  // chosen by hand; "" for none
  const char* walked;  // the course walked; "" for none
};

// The case's generated event, ten boats.
regatta::Event generated(const WalkCase& c) {
  regatta::Options o;
  EXPECT_TRUE(regatta::applyCell(c.cell, o)) << c.cell;
  o.seed = c.seed;
  o.boats = 10;
  return regatta::generate(o);
}

class CourseWalkStep : public ::testing::TestWithParam<WalkCase> {};

TEST_P(CourseWalkStep, WalksTheCourseTheFleetSailed) {
  const WalkCase& c = GetParam();
  const regatta::Event ev = generated(c);
  RaceBuildInput in = testing::regattaRaceInput(ev, 0);
  if (*c.letter) in.courseLetter = c.letter;
  const RaceBuildResult r = buildRace(in);
  ASSERT_TRUE(r.ok);
  std::optional<std::string> walked;
  for (const auto& e : r.effects) {
    const std::string head = "🔺 Trapezoid (course ";
    if (e.text.rfind(head, 0) == 0) walked = e.text.substr(head.size(), e.text.find("): ") - head.size());
  }
  EXPECT_EQ(r.courseWalked, *c.walked != 0);
  if (!*c.walked) {
    EXPECT_FALSE(walked);
    return;
  }
  EXPECT_EQ(walked, std::string(c.walked));
  // Every boat that finished has a leg for each mark of the course walked and one to the finish.
  const regatta::TruthRace& race = ev.races.at(0);
  for (const auto& t : r.tracks) {
    if (t.isMark || t.isRC || !std::isfinite(t.finishTs)) continue;
    SCOPED_TRACE(t.sailNum);
    ASSERT_TRUE(t.courseWalk);
    EXPECT_EQ(t.courseWalk->reached, r.courseWalkCourse.size());
    EXPECT_EQ(t.legWindows.size(), race.sequence.size());
    EXPECT_EQ(t.legWindows.back().end, t.finishTs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CourseWalkStep,
    ::testing::Values(WalkCase{"L2/keelboat/1hz", 1, "", ""}, WalkCase{"L2/keelboat/1hz", 1, "L", "L"},
                      WalkCase{"LA3/dinghy/1hz", 2, "", "LA3"}, WalkCase{"WA3/keelboat/5hz", 1, "", "WA3"},
                      // Trapezoids whose reaching mark has no role: inner and outer loops of two and three laps.
                      WalkCase{"OTI2/dinghy/10hz", 1, "", "I (no offset)"},
                      WalkCase{"OTI3/keelboat/1hz", 1, "", "I3 (no offset)"},
                      WalkCase{"OTO2/keelboat/5hz", 2, "", "O (no offset)"},
                      WalkCase{"OTO3/foiler/1hz", 1, "", "O3 (no offset)"},
                      // A boat short of the offset's line as it bears away, its fixes silent across it: the offset
                      // is rounded on this lap, not the next.
                      WalkCase{"LA3/keelboat/1hz", 2, "", "LA3"}),
    [](const ::testing::TestParamInfo<WalkCase>& i) {
      std::string name = std::string(i.param.cell) + "_" + std::to_string(i.param.seed) + "_" + i.param.letter;
      for (char& ch : name)
        if (ch == '/' || ch == ' ') ch = '_';
      return name;
    });

// The walks of the three laps tried are kept as the boats' walks: each the same, fix for fix, as the walk of that
// course chosen by hand.
TEST(CourseWalkStep, TheThreeLapsFoundWalkEachBoatAsTheCourseChosen) {
  for (const WalkCase& c : {WalkCase{"LA3/dinghy/1hz", 2, "LA3", "LA3"}, WalkCase{"WA3/keelboat/5hz", 1, "WA3", "WA3"},
                            WalkCase{"LA3/keelboat/1hz", 2, "LA3", "LA3"}}) {
    SCOPED_TRACE(c.cell);
    const regatta::Event ev = generated(c);
    RaceBuildInput in = testing::regattaRaceInput(ev, 0);
    const RaceBuildResult found = buildRace(in);
    in.courseLetter = c.letter;
    const RaceBuildResult chosen = buildRace(in);
    ASSERT_TRUE(found.ok && chosen.ok);
    ASSERT_TRUE(testing::logged(found, "🔺 The fleet rounded the leeward mark again instead of finishing: walking "
                                       "three laps (course " + std::string(c.walked) + ")."));
    ASSERT_EQ(found.tracks.size(), chosen.tracks.size());
    for (std::size_t i = 0; i < found.tracks.size(); ++i) {
      const Track &a = found.tracks[i], &b = chosen.tracks[i];
      SCOPED_TRACE(a.sailNum);
      ASSERT_EQ(a.courseWalk.has_value(), b.courseWalk.has_value());
      if (!a.courseWalk) continue;
      EXPECT_EQ(a.courseWalk->reached, b.courseWalk->reached);
      ASSERT_EQ(a.courseWalk->roundings.size(), b.courseWalk->roundings.size());
      for (std::size_t k = 0; k < a.courseWalk->roundings.size(); ++k) {
        const auto &x = a.courseWalk->roundings[k], &y = b.courseWalk->roundings[k];
        EXPECT_EQ(std::tie(x.index, x.ts, x.lat, x.lon, x.how, x.markLat, x.markLon),
                  std::tie(y.index, y.ts, y.lat, y.lon, y.how, y.markLat, y.markLon));
      }
      ASSERT_EQ(a.walkLegs.size(), b.walkLegs.size());
      for (std::size_t k = 0; k < a.walkLegs.size(); ++k) {
        // Untimed legs read NaN in both.
        const auto same = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
        EXPECT_TRUE(same(a.walkLegs[k].start, b.walkLegs[k].start)) << k;
        EXPECT_TRUE(same(a.walkLegs[k].end, b.walkLegs[k].end)) << k;
      }
    }
  }
}

// A small hand-made race from the race-build kit.
using namespace selvane::testing;

TEST(CourseWalkStep, CourseLetterWalksEveryBoatAndGivesWalkWindows) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 900000);
  addBoat(b, "7", 30);
  addBoat(b, "8", 30, 10);
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  in.courseLetter = "L";
  const auto r = buildRace(in);
  // The course has no leeward gate: it keeps its place, untimed, so that the run and the beat stay two legs.
  EXPECT_TRUE(logged(r, "🔺 Trapezoid (course L): Mark 1 → Mark 4 gate (no position) → Mark 1")) << allLogs(r);
  EXPECT_TRUE(logged(r, "🧭 Course L: no position for left_gate — the legs either side of it are shown without "
                        "times, not as one leg."));
  // The boats sail one beat and one run: the second top mark is not rounded straight after the first.
  EXPECT_TRUE(logged(r, "🔺 Walked 2 boats — 2 boats reached mark 2.")) << allLogs(r);
  ASSERT_EQ(r.courseWalkCourse.size(), 3u);
  const Track* t = find(r, "7");
  ASSERT_TRUE(t->courseWalk.has_value());
  ASSERT_GE(t->legCount, 2);
  EXPECT_TRUE(t->legWindows[0].fromWalk);
  EXPECT_EQ(t->legWindows[0].name, "Start → Mark 1");
  ASSERT_EQ(t->legWindows.size(), 3u);
  EXPECT_EQ(t->legWindows[1].name, "Mark 1 → Mark 4 gate (no position)");
  EXPECT_TRUE(std::isnan(t->legWindows[1].end));
  EXPECT_EQ(t->legWindows[2].name, "Mark 4 gate (no position) → Mark 1");
  EXPECT_TRUE(std::isnan(t->legWindows[2].start));

  in.courseLetter = "Q";
  EXPECT_TRUE(logged(buildRace(in), "Course \"Q\" is not one the app knows — ignoring it."));
}

// Where the walk ends the beat: where the boat passed the top mark. One that overstands crosses the mark's line far out
// and comes down to go round it; so does a foiler that crosses it 79 m out on its wide turn and closes in to 32 m
// before it turns away (it is seen rounding only then); one that crosses it within the rounding distance passed it
// there, as does one that crosses it 60 m out and closes in to 29 m (it went round wide).
TEST(CourseWalkStep, TheBeatEndsWhereTheBoatPassedTheTopMark) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> way;  // from 50 m below the line, at 5 m/s
    double passX, passY;                         // where the beat ends
  };
  const Case cases[] = {
      {"overstands 80 m out", {{80, 1100}, {-30, 1030}, {-30, -100}}, -30, 1000},
      {"crosses 40 m out", {{40, 1100}, {-30, 1030}, {-30, -100}}, 40, 1000},
      {"turns in from 79 m out", {{115, 985}, {35, 1018}, {0, 1036}, {-60, 1010}, {-60, -100}}, 13.1, 1029.2},
      {"turns in from 60 m out", {{90, 960}, {50, 1010}, {0, 1030}, {-60, 1010}, {-60, -100}}, 56.2, 1002.3},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    addCourse(b, kGun - 60000, kGun + 900000);
    sailWay(b, "7", c.way);
    auto in = baseInput(sortedByTime(b));
    labelCourse(in);
    in.courseLetter = "L";
    const auto r = buildRace(in);
    const Track* boat = find(r, "7");
    ASSERT_TRUE(boat && !boat->legWindows.empty()) << c.name;
    const double end = boat->legWindows[0].end;
    std::size_t k = 0;
    while (k < boat->fixes.size() && boat->fixes.ts[k] < end) ++k;
    ASSERT_LT(k, boat->fixes.size()) << c.name;
    EXPECT_NEAR(xOf(boat->fixes.lon[k]), c.passX, 1) << c.name;
    EXPECT_NEAR(yOf(boat->fixes.lat[k]), c.passY, 6) << c.name;
  }
}

// A boat whose heading drops out at the top mark still shows which way it turned round it: its beat ends where it
// passed the mark, not where a fix strays back over the mark's line as it runs down.
TEST(CourseWalkStep, ABoatWithoutHeadingsPassesTheTopMarkOnItsSide) {
  for (const bool headings : {true, false}) {
    auto in = roundsTheTopMarkToPort(headings);
    in.courseLetter = "L";
    const auto r = buildRace(in);
    const Track* boat = find(r, "7");
    ASSERT_TRUE(boat && !boat->legWindows.empty()) << headings;
    ASSERT_TRUE(boat->legWindows[0].fromWalk) << headings;
    const double end = boat->legWindows[0].end;
    std::size_t k = 0;
    while (k < boat->fixes.size() && boat->fixes.ts[k] < end) ++k;
    ASSERT_LT(k, boat->fixes.size()) << headings;
    EXPECT_NEAR(xOf(boat->fixes.lon[k]), 15, 1) << headings;
    EXPECT_NEAR(yOf(boat->fixes.lat[k]), 1000, 1) << headings;
  }
}

// A boat seen to cross the leeward gate's line a metre or two outside an end went through the gate there (its fixes and
// the buoy's each stray that much); one that crosses 20 m outside did not.
TEST(CourseWalkStep, AGateCrossedJustOutsideAnEndIsPassed) {
  for (const double x : {-52.0, -70.0}) {
    RowsBuilder b;
    addCourse(b, kGun - 60000, kGun + 1800000);
    for (double t = kGun - 60000; t <= kGun + 1800000; t += 60000) {
      b.fix(t, "1005", -50, 300, 0, 0, "L");
      b.fix(t, "1006", 50, 300, 0, 0, "R");
    }
    double t = kGun - 30000;
    b.fix(t, "7", 30, -50, 0, 9.7, "S7");
    t = sail(b, "7", t, {30, -50}, {30, 1010});
    t = sail(b, "7", t, {30, 1010}, {x, 322});
    const double down = sail(b, "7", t, {x, 322}, {x, 282});
    sail(b, "7", down, {x, 282}, {0, 250});
    auto in = baseInput(sortedByTime(b));
    labelCourse(in);
    in.markOverrides.push_back({"1005", "set_mark", "Left Gate"});
    in.markOverrides.push_back({"1006", "set_mark", "Right Gate"});
    in.courseLetter = "L";
    const auto r = buildRace(in);
    const Track* boat = find(r, "7");
    ASSERT_TRUE(boat && boat->legWindows.size() >= 2) << x;
    // Across the line between the fixes 4 and 5 s into the stretch down.
    EXPECT_EQ(boat->legWindows[1].end == t + 5000, x > -55) << x << " " << allLogs(r);
  }
}

// The walk times a pass inside a gap in the boat's fixes as the ladder does: where the straight line between the fixes
// either side crosses the top mark's line (y 1000) or the gate's (y 300), or comes nearest the gate's end it went
// round from outside; and not inside the gap when the boat turned in it. A boat without headings is read by the
// bearings it sailed (see kHeadinglessGapPasses).
TEST(CourseWalkStep, AMarkPassedInsideAGapIsTimedBetweenTheFixesEitherSide) {
  for (const bool headings : {true, false}) {
    for (const GapPass& c : headings ? std::span<const GapPass>(kGapPasses) : std::span(kHeadinglessGapPasses)) {
      GapRace g = roundedInAGap(c.before, c.after, c.atTop, c.turnedDeg, headings);
      g.in.courseLetter = "L";
      const std::size_t leg = c.atTop ? 0 : 1;  // the walk's leg the pass ends
      const auto r = buildRace(g.in);
      const Track* boat = find(r, "7");
      ASSERT_TRUE(boat && boat->legWindows.size() > leg) << c.name << " " << allLogs(r);
      EXPECT_TRUE(boat->legWindows[leg].fromWalk) << c.name;
      const double end = boat->legWindows[leg].end;
      if (std::isnan(c.u)) EXPECT_GE(end, g.to) << c.name;
      else EXPECT_NEAR(end, g.from + (g.to - g.from) * c.u, 1) << c.name << " " << (end - g.from) / 1000;
    }
  }
}

}  // namespace
}  // namespace selvane::playback
