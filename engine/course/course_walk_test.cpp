/*
 * Checks course building and the course walk on small hand-made tracks whose expected results can
 * be worked out on paper. Helpers place marks and fixes in metres north and east of a reference
 * point; buildCourseMarks turns role positions and a sequence into marks, and walkCourse runs a
 * track past them and returns roundings, legs and the number of marks reached. Expected times and
 * positions are read back from the track's own columns, so they are compared exactly: a rounding
 * sits on a recorded fix, not between two. The first tests cover the lookup and the marks that the
 * later walk tests rely on.
 */
#include "engine/course/course_walk.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/testing/tracks.h"

namespace selvane::course {
namespace {

using selvane::testing::at;
using selvane::testing::TestTrack;

// A position without a track: marks built from such ends alone have no position over time, so
// hasPosAt() is false for them.
RolePosition fixed(double northM, double eastM, std::string sn = "") {
  const auto p = at(northM, eastM);
  return RolePosition{p.lat, p.lon, std::move(sn), std::nullopt};
}

// Makes a mark directly, without buildCourseMarks, so it has no ends and stays at its listed
// position. The default role gives the name "Mark 1", which the walk tests expect.
CourseMark markAt(double northM, double eastM, std::string role = "top") {
  const auto p = at(northM, eastM);
  return CourseMark{role, p.lat, p.lon, courseMarkName(role), {}};
}

std::vector<std::string> roles(const std::vector<CourseMark>& marks) {
  std::vector<std::string> out;
  for (const auto& m : marks) out.push_back(m.role);
  return out;
}
std::vector<std::string> names(const std::vector<CourseMark>& marks) {
  std::vector<std::string> out;
  for (const auto& m : marks) out.push_back(m.name);
  return out;
}

TEST(NearestFixLookup, GivesTheNearerFixAndTheEarlierOnATie) {
  // Out of order on purpose, with one fix that has no position.
  const std::vector<double> ts{3000, 1000, 2000, 5000};
  // Each latitude is its time in thousands, so the latitude returned tells which fix was picked.
  // The NaN at 5000 has to be dropped: that is why a time of 9e9 gives 3.
  const std::vector<double> lat{3, 1, 2, testing::kNaN};
  const std::vector<double> lon{0, 0, 0, 0};
  auto l = NearestFixLookup::build(ts, lat, lon);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->size(), 3u);
  const struct {
    double t, wantLat;
  } cases[] = {{testing::kNaN, 1}, {0, 1}, {1000, 1}, {1400, 1}, {1500, 1}, {1501, 2}, {2999, 3}, {3000, 3}, {9e9, 3}};
  // 1500 is 500 ms from both 1000 and 2000 and goes to the earlier fix; 1501 is 499 ms from 2000
  // and goes there. A time before the first fix, or NaN, gives the earliest one.
  for (const auto& c : cases) EXPECT_EQ(l->at(c.t).lat, c.wantLat) << c.t;
  // The index refers to the input columns, not to time order: the fix at 2000 is second in time
  // but stands at input position 2.
  EXPECT_EQ(l->at(1600).index, 2u);

  // When no fix is usable there is no lookup at all, so callers must test the result before using
  // it.
  const std::vector<double> none{testing::kNaN};
  EXPECT_FALSE(NearestFixLookup::build(none, none, none));
  EXPECT_FALSE(NearestFixLookup::build({}, {}, {}));
}

TEST(BuildCourseMarks, LetterIResolvesFallbacksAndASingleEndedOuterGate) {
  const PositionsByRole positions{
      {"top", fixed(2000, 0)},        {"offset", fixed(1950, -80)}, {"left_gate", fixed(100, -20)},
      {"right_gate", fixed(100, 20)}, {"wing", fixed(1300, 1200)},  {"mark3p", fixed(400, 900)},
  };
  const auto marks = buildCourseMarks(positions, courseLetterSequence("I"));
  EXPECT_EQ(names(marks), (std::vector<std::string>{"Mark 1", "Mark 1a", "Mark 4 gate", "Mark 1", "Mark 1a", "Mark 2",
                                                    "Mark 3 gate"}));
  // The repeated marks keep roles of their own, top2 and offset2, although they share names and
  // positions with the first pair. The last gate goes by mark3p, the one end that was placed.
  EXPECT_EQ(roles(marks), (std::vector<std::string>{"top", "offset", "left_gate", "top2", "offset2", "wing", "mark3p"}));
  // The gate's ends lie 20 m either side of east 0 at 100 m north, so the gate counts as one mark
  // at their midpoint.
  const auto mid = at(100, 0);
  EXPECT_NEAR(marks[2].lat, mid.lat, 1e-9);
  EXPECT_NEAR(marks[2].lon, mid.lon, 1e-9);
  EXPECT_EQ(marks[3].lat, marks[0].lat);  // top2 stands on top's position
  for (const auto& m : marks) EXPECT_FALSE(m.hasPosAt());
}

TEST(BuildCourseMarks, OneEndedGatesAndSkippedEntries) {
  // A gate goes by the end the sequence names first, or by the other end if only that one has a
  // position. The partner is merged only when it is the very next entry; otherwise both entries
  // stand under the same name. Entries without a position, such as finish here, drop out, while
  // top3 takes top's position and keeps its own role.
  const struct {
    const char* what;
    PositionsByRole positions;
    std::vector<std::string> sequence;
    std::vector<std::string> wantRoles;
    std::vector<std::string> wantNames;
  } cases[] = {
      {"only the right end", {{"right_gate", fixed(0, 20)}}, {"left_gate", "finish"}, {"right_gate"}, {"Mark 4 gate"}},
      {"only the left end", {{"left_gate", fixed(0, -20)}}, {"left_gate", "right_gate"}, {"left_gate"}, {"Mark 4 gate"}},
      {"partner that follows is skipped",
       {{"left_gate", fixed(0, -20)}, {"right_gate", fixed(0, 20)}},
       {"right_gate", "left_gate", "top"},
       {"right_gate"},
       {"Mark 4 gate"}},
      {"partner that does not follow is not skipped",
       {{"left_gate", fixed(0, -20)}, {"right_gate", fixed(0, 20)}, {"top", fixed(900, 0)}},
       {"left_gate", "top", "right_gate"},
       {"left_gate", "top", "right_gate"},
       {"Mark 4 gate", "Mark 1", "Mark 4 gate"}},
      {"no position at all", {{"top", RolePosition{}}}, {"top", "top3", "left_gate", "finish"}, {}, {}},
      {"fallback chain of two steps", {{"top", fixed(900, 0)}}, {"top3"}, {"top3"}, {"Mark 1"}},
      {"role outside the catalogue names itself", {{"coach", fixed(5, 5)}}, {"coach"}, {"coach"}, {"coach"}},
  };
  for (const auto& c : cases) {
    const auto marks = buildCourseMarks(c.positions, std::span<const std::string>(c.sequence));
    EXPECT_EQ(roles(marks), c.wantRoles) << c.what;
    EXPECT_EQ(names(marks), c.wantNames) << c.what;
  }
}

TEST(BuildCourseMarks, TrackedEndsGiveAPositionOverTime) {
  // The left end drifts 100 m east over 100 s; the right end is placed by hand.
  TestTrack left;
  left.addAt(0, 0, -50).addAt(100000, 0, 50);
  const PositionsByRole positions{
      {"left_gate", {left.lat[0], left.lon[0], "L1", TrackColumns{left.ts, left.lat, left.lon}}},
      {"right_gate", fixed(0, 150)},
      {"top", {left.lat[0], left.lon[0], "L1", TrackColumns{left.ts, left.lat, left.lon}}},
  };
  const std::vector<std::string> seq{"left_gate", "right_gate", "top"};
  const auto marks = buildCourseMarks(positions, std::span<const std::string>(seq));
  ASSERT_EQ(marks.size(), 2u);
  ASSERT_TRUE(marks[0].hasPosAt());
  // The ends are looked up at the nearest fix, not interpolated. 10000 is nearest the fix at 0,
  // with the left end at -50, and the midpoint with 150 is 50; 90000 takes the fix at 100000, so
  // 50 and 150 give 100. Interpolating would put the early midpoint at 55.
  const auto early = marks[0].posAt(10000), late = marks[0].posAt(90000);
  ASSERT_TRUE(early && late);
  EXPECT_NEAR(geo::distanceMeters(early->lat, early->lon, at(0, 50).lat, at(0, 50).lon), 0, 0.01);
  EXPECT_NEAR(geo::distanceMeters(late->lat, late->lon, at(0, 100).lat, at(0, 100).lon), 0, 0.01);
  // A single end follows its own track, and both marks share the device's lookup.
  ASSERT_TRUE(marks[1].hasPosAt());
  EXPECT_EQ(marks[1].ends[0].lookup, marks[0].ends[0].lookup);
  EXPECT_EQ(marks[1].posAt(80000)->lat, left.lat[1]);
}

TEST(MarkPositionAt, FallsBackToTheListedPosition) {
  CourseMark m = markAt(10, 10);
  EXPECT_EQ(markPositionAt(m, 5)->lat, m.lat);
  // An end with neither a lookup nor a position of its own contributes nothing, so the mark's
  // listed position still answers.
  m.ends.push_back({nullptr, testing::kNaN, testing::kNaN});
  EXPECT_EQ(markPositionAt(m, 5)->lat, m.lat);
  // One missing coordinate is enough to leave the mark without a position.
  m.lat = testing::kNaN;
  EXPECT_FALSE(markPositionAt(m, 5));
}

// One mark 2 km north of the reference; fixes given as (metres north, metres east, cog).
struct Step {
  double north, east, cog;
};
// Fixes come one second apart at speed 10, the first at 2000, and fix i of the track is steps[i],
// so a case can name its rounding by step index.
TestTrack trackOf(const std::vector<Step>& steps) {
  TestTrack t;
  double ts = 1000;
  for (const auto& s : steps) t.addAt(ts += 1000, s.north, s.east, s.cog, 10);
  return t;
}

TEST(WalkCourse, EachRuleDecidesInItsOrder) {
  // The mark stands on the reference point itself, so the north and east of a step are its offsets
  // from the mark.
  const CourseMark mark = markAt(0, 0);
  const double n = testing::kNaN;
  // The cases bracket the limits from both sides. A closest approach of 140 m is near, 151 m is
  // not; from 100 m, going out to 109 m is not receding, 111 m is. For "gone past", 2000 m closing
  // to 400 m is below half the first distance, but 700 m closing to 400 m is not, since half is
  // 350 m.
  const struct {
    const char* what;
    std::vector<Step> steps;
    int wantAt;  // fix index of the rounding, -1 for none
    std::string_view how;
  } cases[] = {
      {"passes 30 m off, rounds once the mark is abaft the beam",
       {{-100, 30, 360}, {-50, 30, 360}, {-10, 30, 360}, {0, 30, 360}, {10, 30, 360}, {20, 30, 360}},
       4,
       kHowCloseAndTurningAway},
      {"a gap across the mark: gone past, not witnessed",
       {{-2000, 0, 360}, {-400, 0, 360}, {1000, 0, 360}},
       2,
       kHowGonePast},
      {"gone past beats receded when both hold", {{-1000, 0, 360}, {-100, 0, 360}, {600, 50, 360}}, 2, kHowGonePast},
      {"not closed to half the first distance: receded only if near",
       {{-700, 0, 360}, {-400, 0, 360}, {1000, 0, 360}},
       -1,
       {}},
      {"no course: within 100 m then out to 111 m", {{-300, 0, n}, {-100, 0, n}, {-111, 0, n}}, 2, kHowApproachedThenReceded},
      {"no course: out to 109 m is not yet receding", {{-300, 0, n}, {-100, 0, n}, {-109, 0, n}}, -1, {}},
      {"heading toward the mark while receding still counts", {{-300, 0, 360}, {-140, 0, 360}, {-160, 0, 360}}, 2,
       kHowApproachedThenReceded},
      {"closest 151 m is not near", {{-300, 0, n}, {-151, 0, n}, {-400, 0, n}}, -1, {}},
      {"within 45 m but still heading at it", {{-100, 0, 360}, {-40, 0, 360}, {-30, 0, 360}}, -1, {}},
      {"exactly 90 degrees off is not away", {{-100, 30, 360}, {0, 30, 360}}, -1, {}},
  };
  for (const auto& c : cases) {
    const TestTrack t = trackOf(c.steps);
    const auto walk = walkCourse(t.view(), std::span<const CourseMark>(&mark, 1));
    if (c.wantAt < 0) {
      // Reading roundings[0] in the message is fine on an empty list: gtest evaluates the streamed
      // text only when the check fails, and then there is an element.
      EXPECT_TRUE(walk.roundings.empty()) << c.what << ": " << walk.roundings[0].how;
      EXPECT_EQ(walk.reached, 0u) << c.what;
      continue;
    }
    // Has to be an ASSERT, because the lines below index the first rounding.
    ASSERT_EQ(walk.roundings.size(), 1u) << c.what;
    const Rounding& r = walk.roundings[0];
    EXPECT_EQ(r.how, c.how) << c.what;
    EXPECT_EQ(r.ts, t.ts[c.wantAt]) << c.what;
    EXPECT_EQ(r.lat, t.lat[c.wantAt]) << c.what;
    // In these cases a rounding inferred from a gap across the mark is the one kind that is not
    // witnessed; the other two rules see the boat near the mark.
    EXPECT_EQ(r.witnessed, c.how != kHowGonePast) << c.what;
    EXPECT_EQ(r.index, 0u);
    EXPECT_EQ(r.name, "Mark 1");
    EXPECT_EQ(r.markMovedM, 0.0);
    EXPECT_EQ(walk.reached, 1u) << c.what;
  }
}

TEST(WalkCourse, AHeadingThatDroppedOutIsTheBearingSailed) {
  // Sailing east 30 m south of the mark: abeam at east 0, the mark abaft the beam from east 10 on. A tracker that
  // lost its heading sends none, or 0; read as north the boat would still be heading at the mark.
  const CourseMark mark = markAt(0, 0);
  const double n = testing::kNaN;
  const struct {
    const char* what;
    double cog;
  } cases[] = {{"heading given", 90}, {"no heading", n}, {"heading 0", 0}};
  for (const auto& c : cases) {
    std::vector<Step> steps;
    for (double east : {-100, -50, -10, 0, 10, 20, 30, 40}) steps.push_back({-30, east, c.cog});
    const TestTrack t = trackOf(steps);
    const auto walk = walkCourse(t.view(), std::span<const CourseMark>(&mark, 1));
    ASSERT_EQ(walk.roundings.size(), 1u) << c.what;
    // At step 4 the boat is 10 m east of abeam and the mark bears about 342 degrees, some 108 off
    // a course of 90, so it is abaft the beam. Taken literally, a heading of 0 would be only 18
    // degrees off.
    EXPECT_EQ(walk.roundings[0].ts, t.ts[4]) << c.what;
    EXPECT_EQ(walk.roundings[0].how, kHowCloseAndTurningAway) << c.what;
  }
}

TEST(WalkCourse, SkipsSlowFixesAndFixesWithoutAPosition) {
  const CourseMark mark = markAt(0, 0);
  TestTrack t;
  t.addAt(1000, -300, 0, testing::kNaN, 8);
  t.addAt(2000, -100, 0, testing::kNaN, 8);
  t.addAt(3000, -200, 0, testing::kNaN, 0.5);  // drifting: ignored with minSogKn 1
  t.addAt(4000, -200, 0, testing::kNaN);       // no speed: counts as 0
  t.add(5000, {testing::kNaN, testing::kNaN}, 180, 8);
  t.addAt(6000, -50, 0, testing::kNaN, 8);
  t.addAt(7000, -200, 0, testing::kNaN, 8);
  RoundingOptions o;
  o.minSogKn = 1;
  // With the floor the walk sees 300, 100, 50 and then 200 m, so it is the last fix that recedes.
  // The fix at 4000 must be skipped as well, or it would recede from 100 m first.
  auto walk = walkCourse(t.view(), std::span<const CourseMark>(&mark, 1), o);
  ASSERT_EQ(walk.roundings.size(), 1u);
  EXPECT_EQ(walk.roundings[0].ts, 7000);
  // Without a speed floor the drifting fix already recedes.
  walk = walkCourse(t.view(), std::span<const CourseMark>(&mark, 1));
  ASSERT_EQ(walk.roundings.size(), 1u);
  EXPECT_EQ(walk.roundings[0].ts, 3000);
}

TEST(WalkCourse, AFixWithANaNPositionIsNeverARounding) {
  // A NaN position measures 0 m to anything; taken as a fix it would round the mark "close and turning away".
  const CourseMark mark = markAt(0, 0);
  TestTrack t;
  t.addAt(1000, -1000, 0, 0, 10);
  // Each coordinate is missing in turn, because checking one alone would let the other through.
  // Heading 180 points away from the mark, so only the missing position stands between these fixes
  // and a rounding.
  t.add(2000, {testing::kNaN, 5.0}, 180, 10);
  t.add(3000, {45.0, testing::kNaN}, 180, 10);
  const auto walk = walkCourse(t.view(), std::span<const CourseMark>(&mark, 1));
  EXPECT_TRUE(walk.roundings.empty());
}

TEST(WalkCourse, AMarkWithoutAPositionIsPassedOverAndConsumesTheFix) {
  CourseMark lost{"top", testing::kNaN, testing::kNaN, "Mark 1", {}};
  const std::vector<CourseMark> course{lost, markAt(0, 0, "left_gate")};
  // The first fix alone would round the second mark; it is spent passing over the first.
  TestTrack t;
  t.addAt(1000, 10, 0, 360, 10);
  t.addAt(2000, 1000, 0, 360, 10);
  // The fix at 10 m goes to the unplaced mark, and the one at 1000 m is then the first seen for
  // the gate, which is not enough to round it. reached counts marks passed over as well as
  // rounded, and without a rounding no legs are made.
  auto walk = walkCourse(t.view(), course);
  EXPECT_TRUE(walk.roundings.empty());
  EXPECT_TRUE(walk.legs.empty());
  EXPECT_EQ(walk.reached, 1u);

  // In the other order the first fix rounds the gate and the second is spent on the unplaced mark,
  // so both are reached.
  const std::vector<CourseMark> first{markAt(0, 0, "left_gate"), lost};
  walk = walkCourse(t.view(), first);
  ASSERT_EQ(walk.roundings.size(), 1u);
  EXPECT_EQ(walk.reached, 2u);
  // Every mark reached: no open leg. The leg to the mark passed over is there, untimed.
  ASSERT_EQ(walk.legs.size(), 2u);
  EXPECT_EQ(walk.legs[1].to, "Mark 1");
  EXPECT_EQ(walk.legs[1].start, walk.roundings[0].ts);
  EXPECT_FALSE(walk.legs[1].end);
  EXPECT_FALSE(walk.legs[1].witnessed);
}

TEST(WalkCourse, AMarkWithoutAPositionKeepsTheLegsEitherSideOfIt) {
  // Up to the top mark, down past where the gate should be, up again: the gate has no position.
  const std::vector<std::string_view> sequence{"top", "left_gate", "top2", "finish"};
  // The third argument keeps the gate as a NaN mark that holds its place in the sequence. The
  // finish is still left out, hence three marks from four entries.
  const auto marks = buildCourseMarks({{"top", fixed(1000, 0)}}, sequence, true);
  ASSERT_EQ(names(marks), (std::vector<std::string>{"Mark 1", "Mark 4 gate (no position)", "Mark 1"}));
  EXPECT_TRUE(std::isnan(marks[1].lat));
  EXPECT_FALSE(marks[1].hasPosAt());
  // Without keepUnplaced the gate is left out, as before.
  EXPECT_EQ(buildCourseMarks({{"top", fixed(1000, 0)}}, sequence).size(), 2u);

  TestTrack t;
  double ts = 0;
  for (double north = 0; north <= 1100; north += 20) t.addAt(ts += 1000, north, 30, 0, 10);
  for (double north = 1100; north >= -100; north -= 20) t.addAt(ts += 1000, north, -30, 180, 10);
  for (double north = -100; north <= 1100; north += 20) t.addAt(ts += 1000, north, 30, 0, 10);
  for (double north = 1100; north >= 500; north -= 20) t.addAt(ts += 1000, north, -30, 180, 10);
  const auto walk = walkCourse(t.view(), marks);
  ASSERT_EQ(walk.roundings.size(), 2u);
  // index is the mark's place in the course, not in the list of roundings: the unplaced gate holds
  // 1, so the second rounding has 2.
  EXPECT_EQ(walk.roundings[1].index, 2u);
  ASSERT_EQ(walk.legs.size(), 3u);
  EXPECT_EQ(walk.legs[1].from, "Mark 1");
  EXPECT_EQ(walk.legs[1].to, "Mark 4 gate (no position)");
  EXPECT_EQ(walk.legs[1].start, walk.roundings[0].ts);
  EXPECT_FALSE(walk.legs[1].end);
  EXPECT_FALSE(walk.legs[1].witnessed);
  EXPECT_EQ(walk.legs[2].from, "Mark 4 gate (no position)");
  EXPECT_FALSE(walk.legs[2].start);
  EXPECT_EQ(walk.legs[2].end, walk.roundings[1].ts);
  // The second top mark is rounded at the top of the second beat, not on the run.
  EXPECT_GT(walk.roundings[1].ts, 110000);
}

TEST(WalkCourse, LegsRunFromTheGunAndEndOpenAtTheNextMark) {
  std::vector<CourseMark> course{markAt(1000, 0, "top"), markAt(0, 0, "left_gate"), markAt(1000, 0, "top2")};
  course[1].name = "";  // unnamed marks are called by their role
  TestTrack t;
  double ts = 10000;
  for (double north = 0; north <= 1100; north += 20) t.addAt(ts += 1000, north, 30, 0, 10);
  // The track ends 100 m beyond the gate and does not return to the top, so the third mark is not
  // rounded and its leg stays open.
  for (double north = 1100; north >= -100; north -= 20) t.addAt(ts += 1000, north, -30, 180, 10);

  RoundingOptions o;
  // Earlier than the first fix, at 11000, so leg 1 can start at 5000 only by taking the gun's
  // time.
  o.gunTs = 5000;
  auto walk = walkCourse(t.view(), course, o);
  ASSERT_EQ(walk.roundings.size(), 2u);
  EXPECT_EQ(walk.roundings[1].name, "left_gate");
  EXPECT_EQ(walk.reached, 2u);
  ASSERT_EQ(walk.legs.size(), 3u);
  EXPECT_EQ(walk.legs[0].from, "Start");
  EXPECT_EQ(walk.legs[0].to, "Mark 1");
  EXPECT_EQ(walk.legs[0].start, 5000);
  EXPECT_EQ(walk.legs[0].end, walk.roundings[0].ts);
  EXPECT_EQ(walk.legs[1].from, "Mark 1");
  EXPECT_EQ(walk.legs[1].to, "left_gate");
  EXPECT_EQ(walk.legs[1].start, walk.roundings[0].ts);
  EXPECT_EQ(walk.legs[2].leg, 3);
  EXPECT_EQ(walk.legs[2].from, "left_gate");
  EXPECT_EQ(walk.legs[2].to, "Mark 1");
  EXPECT_EQ(walk.legs[2].start, walk.roundings[1].ts);
  EXPECT_FALSE(walk.legs[2].end);
  // An open leg has no end time yet still counts as witnessed, unlike the leg to a mark that was
  // passed over.
  EXPECT_TRUE(walk.legs[2].witnessed);

  // Without a gun, leg 1 starts at the first fix that has a time.
  t.ts[0] = testing::kNaN;
  walk = walkCourse(t.view(), course);
  EXPECT_EQ(walk.legs[0].start, t.ts[1]);
}

TEST(WalkCourse, RoundsNothingOnAnEmptyCourseOrWithoutFixes) {
  const TestTrack t = trackOf({{-100, 30, 0}, {10, 30, 0}});
  EXPECT_TRUE(walkCourse(t.view(), {}).roundings.empty());
  const CourseMark far = markAt(5000, 0);
  // The boat only closes from 5100 to 4990 m. Without a rounding there is not even an open first
  // leg.
  const auto walk = walkCourse(t.view(), std::span<const CourseMark>(&far, 1));
  EXPECT_TRUE(walk.roundings.empty());
  EXPECT_TRUE(walk.legs.empty());
  EXPECT_EQ(walk.reached, 0u);
  EXPECT_TRUE(walkCourse(FixColumns{}, std::span<const CourseMark>(&far, 1)).legs.empty());
}

TEST(WalkCourse, UsesTheMarkWhereItIsAtTheTimeAndSaysHowFarItMoved) {
  // The mark is relaid 300 m north before the boat arrives.
  TestTrack mark;
  mark.addAt(0, 0, 0).addAt(60000, 300, 0);
  const PositionsByRole positions{{"top", {mark.lat[0], mark.lon[0], "M", TrackColumns{mark.ts, mark.lat, mark.lon}}}};
  const std::vector<std::string> seq{"top"};
  const auto course = buildCourseMarks(positions, std::span<const std::string>(seq));
  TestTrack boat;
  // The boat's fixes begin at 101000, after the mark's last fix at 60000, so each of them finds
  // the mark in its new place.
  double ts = 100000;
  for (double north = 0; north <= 400; north += 10) boat.addAt(ts += 1000, north, 20, 360, 10);
  const auto walk = walkCourse(boat.view(), course);
  ASSERT_EQ(walk.roundings.size(), 1u);
  EXPECT_EQ(walk.roundings[0].how, kHowCloseAndTurningAway);
  // The distance from the listed position, at 0 m north, to the place used for the rounding, at
  // 300 m.
  EXPECT_EQ(walk.roundings[0].markMovedM, 300);
  EXPECT_EQ(walk.roundings[0].markLat, mark.lat[1]);
  // Measured against the listed position, the boat would already round at its second fix, 10 m
  // north and 20 m to the side. Lying north of the relaid mark shows that the moved position was
  // used.
  EXPECT_GT(walk.roundings[0].lat, mark.lat[1]);
}

}  // namespace
}  // namespace selvane::course
