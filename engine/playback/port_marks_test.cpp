#include "engine/playback/port_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

// Four boats start near the origin and sail to 1020 m north; `stage` is written in their rows.
void fleetToTheTop(RowsBuilder& b, const std::string& stage = "") {
  for (int i = 0; i < 4; ++i) {
    const std::string sn = std::to_string(100 + i);
    b.fix(kGun, sn, i * 10.0, 0, 0, 5, "B" + sn, stage);
    b.fix(kGun + 600000, sn, i * 5.0, 1020, 0, 5, "B" + sn, stage);
  }
}

TEST(PortMarks, PortRoundingPairSplitByThePortExit) {
  // The fleet starts near the origin and sails to 1000 m north; of two marks there, the one from which the other
  // lies towards the port exit (west, for a northward approach) is the top mark.
  RowsBuilder b;
  b.fix(kGun, "51", 0, 1000, 0, 0);
  b.fix(kGun, "52", -60, 1000, 0, 0);
  fleetToTheTop(b);
  auto in = baseInput(sortedByTime(b));
  in.hasCourse = true;
  in.schemaMarks = {{"52", "port_rounding_zone", 0}, {"51", "port_rounding_zone", 1}};
  const auto r = buildRace(in);
  EXPECT_EQ(find(r, "51")->sailNum, "Top Mark");
  EXPECT_EQ(find(r, "52")->sailNum, "Offset Mark");
  EXPECT_TRUE(logged(r, "→ Top Mark = sn 51, Offset Mark = sn 52")) << allLogs(r);
}

// One port-rounding mark at the fleet's turning place and a device 120 m beside it: a device the course does not list
// is taken as its offset; a finish mark of the course (a windward finish beside the top mark) is not, and the top
// mark and the finish line keep their names.
TEST(PortMarks, OffsetPartnerIsADeviceTheCourseDoesNotList) {
  struct Case {
    const char* name;
    bool besideInSchema;
    const char* topLabel;
    const char* besideLabel;
  };
  const Case cases[] = {{"unlisted device beside the top mark", false, "Top Mark", "Offset Mark"},
                        {"finish mark beside the top mark", true, "Top Mark", "Finish Pin"}};
  for (const Case& c : cases) {
    RowsBuilder b;
    b.fix(kGun, "51", 0, 1000, 0, 0, "", "", 0, "mark");
    b.fix(kGun, "59", -120, 1000, 0, 0, "", "", 0, "mark");
    b.fix(kGun, "58", -220, 1000, 0, 0, "", "", 0, "committee");
    fleetToTheTop(b);
    auto in = baseInput(sortedByTime(b));
    in.hasCourse = true;
    in.schemaMarks = {{"51", "port_rounding_zone", 0}};
    if (c.besideInSchema) {
      in.schemaMarks.push_back({"59", "finish_line", 0});
      in.schemaMarks.push_back({"58", "finish_line", 1});
    }
    const auto r = buildRace(in);
    EXPECT_EQ(find(r, "51")->sailNum, c.topLabel) << c.name << "\n" << allLogs(r);
    ASSERT_NE(find(r, "59"), nullptr) << c.name;
    EXPECT_EQ(find(r, "59")->sailNum, c.besideLabel) << c.name << "\n" << allLogs(r);
  }
}

// The fleet rounds the one port-rounding mark 1000 m up the course and, once finishing, sails on to 1800 m (a fast
// fleet carrying on past a windward finish): the turning place is where it rounded, and the mark is the top mark.
TEST(PortMarks, TurningPlaceLeavesOutTheWayToTheFinishAndBeyond) {
  RowsBuilder b;
  b.fix(kGun, "51", 0, 1000, 0, 0, "", "", 0, "mark");
  fleetToTheTop(b, "racing");
  for (int i = 0; i < 4; ++i) {
    const std::string sn = std::to_string(100 + i);
    b.fix(kGun + 700000, sn, i * 5.0, 1400, 0, 5, "B" + sn, "finishing");
    b.fix(kGun + 800000, sn, i * 5.0, 1800, 0, 5, "B" + sn, "finished");
  }
  auto in = baseInput(sortedByTime(b));
  in.hasCourse = true;
  in.schemaMarks = {{"51", "port_rounding_zone", 0}};
  const auto r = buildRace(in);
  EXPECT_EQ(find(r, "51")->sailNum, "Top Mark") << allLogs(r);
  EXPECT_TRUE(logged(r, "⚡ Port rounding by fleet: Top Mark = sn 51 (only mark at the rounding zone)")) << allLogs(r);
}

// A match race: two boats start between 1001 and 1002, round the course's one port-rounding mark 51 (1000 m up, 30 m
// to its east), run back through the gate 31/32 400 m up and sail on south, never near mark 51 again (the second beat's
// windward gate is a mark the leg ladder has no state for), crossing 200 m below the start line. Too few boats to find
// where the fleet turns: mark 51 is still the top mark. With a finish line of its own across their way, each finishes
// there; when the course's finish line is the start line, crossed on every lap, the ladder is left to decide.
TEST(PortMarks, MatchRaceRoundsItsOnePortMarkAndFinishesOnTheCoursesLine) {
  struct Case {
    const char* name;
    const char* finA;
    const char* finB;
    bool finishes;
  };
  const Case cases[] = {{"finish line of its own", "59", "58", true}, {"start line as the finish line", "1001", "1002", false}};
  for (const Case& c : cases) {
    RowsBuilder b;
    for (double t = kGun - 60000; t <= kGun + 900000; t += 60000) {
      b.fix(t, "1001", -100, 0, 0, 0, "", "", 0, "mark");
      b.fix(t, "1002", 100, 0, 0, 0, "", "", 0, "mark");
      b.fix(t, "51", 0, 1000, 0, 0, "", "", 0, "mark");
      b.fix(t, "31", -40, 400, 0, 0, "", "", 0, "mark");
      b.fix(t, "32", 40, 400, 0, 0, "", "", 0, "mark");
      b.fix(t, "59", -100, -200, 0, 0, "", "", 0, "mark");
      b.fix(t, "58", 100, -200, 0, 0, "", "", 0, "mark");
    }
    for (const auto& [sn, delayS] : {std::pair<std::string, double>{"7", 0}, {"8", 20}}) {
      double t = kGun - 10000 + delayS * 1000, y = -50;
      for (; y < 1100; y += 5, t += 1000) b.fix(t, sn, 30, y, 0, 9.7, "S" + sn);
      for (; y > -400; y -= 5, t += 1000) b.fix(t, sn, 10, y, 180, 9.7, "S" + sn);
    }
    auto in = baseInput(sortedByTime(b));
    in.hasCourse = true;
    in.schemaMarks = {{"1001", "start_line", 0}, {"1002", "start_line", 1}, {"51", "port_rounding_zone", 0},
                      {"31", "gate_zone", 0},    {"32", "gate_zone", 1},    {c.finA, "finish_line", 0},
                      {c.finB, "finish_line", 1}};
    const auto r = buildRace(in);
    EXPECT_EQ(find(r, "51")->sailNum, "Top Mark") << c.name << "\n" << allLogs(r);
    EXPECT_TRUE(logged(r, "⚡ Port rounding (too few boats to measure the rounding zone): Top Mark = sn 51")) << c.name;
    const Track* first = find(r, "7");
    // Level with the gate 360 s after the gun, on its way back.
    EXPECT_NEAR(firstAtLeg(*first, 3) - kGun, 361000, 1000) << c.name;
    if (!c.finishes) {
      EXPECT_TRUE(std::isnan(first->finishTs)) << c.name;
      continue;
    }
    // On the line y = -200 at 480 s (1150 m up and 1300 m down at 5 m/s, from 10 s before the gun), a fix before
    // the first one past it.
    EXPECT_EQ(first->finishTs - kGun, 480000) << c.name << "\n" << allLogs(r);
    EXPECT_EQ(find(r, "8")->finishDeltaSeconds, 20) << c.name;
    EXPECT_EQ(first->finishRank, 1) << c.name;
    EXPECT_EQ(find(r, "8")->finishRank, 2) << c.name;
    EXPECT_EQ(first->fixes.leg[first->fixes.size() - 1], 5) << c.name;
    EXPECT_TRUE(logged(r, "🏁 Finish on the course's finish line: 2 boats the leg ladder did not follow to the finish"));
  }
}

}  // namespace
}  // namespace selvane::playback
