/*
 * Builds whole races from a few hand-made rows and checks the gun, the playhead and the log. The
 * rows differ mainly in time and stage, so the gun follows from the stage changes and the race's
 * start and begin. Times are offsets from kGun, and the recording begins 300 s before it unless a
 * test sets another begin. The log is checked along with the gun because it names the source the
 * time was taken from.
 */
#include "engine/playback/start_gun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

TEST(StartGun, SummaryStartStageTransitionAndRecordingBegin) {
  struct Case {
    const char* name;
    double start;
    const char* stage;    // of the second row
    double stageAfterMs;  // the second row's time after kGun
    double want;
    const char* how;
  };
  // The lag limit of 2000 ms is inclusive and holds only after the summary start: a racing row at
  // +2000 ms leaves the gun at kGun, one at +2500 ms moves it to kGun + 2500, and one at -1000 ms
  // moves it back to kGun - 1000.
  const Case cases[] = {
      {"summary start, no stage change", kGun, "starting", 5000, kGun, "(summary start, 300s after recording began)"},
      {"first racing row after another stage", NAN, "racing", 5000, kGun + 5000, "(race_stage transition"},
      {"first in_progress row after another stage", NAN, "in_progress", 5000, kGun + 5000, "(race_stage transition"},
      {"no start and no racing row", NAN, "starting", 5000, kGun - 300000,
       "(recording begin, 0s after recording began)"},
      {"no start, a row without a stage", NAN, "", 5000, kGun - 300000, "(recording begin, 0s after recording began)"},
      // The stage turns on the first fix after the gun: a fix interval behind the summary start is that start.
      {"racing row 0.4 s after the summary start", kGun, "racing", 400, kGun, "(summary start, 300s after"},
      {"racing row 2 s after the summary start", kGun, "racing", 2000, kGun, "(summary start, 300s after"},
      {"racing row 2.5 s after the summary start", kGun, "racing", 2500, kGun + 2500, "(race_stage transition"},
      {"racing row 1 s before the summary start", kGun, "racing", -1000, kGun - 1000, "(race_stage transition"},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    // Gives the second row a stage to change from. It lies after the recording's begin, so the
    // search sees it, and before the earliest second row (-1000 ms), so the rows stay in time
    // order.
    b.fix(kGun - 60000, "7", 0, 0, 0, 5, "A", "starting");
    b.fix(kGun + c.stageAfterMs, "7", 0, 10, 0, 5, "A", c.stage);
    auto in = baseInput(b);
    in.race.start = c.start;
    const auto r = buildRace(in);
    EXPECT_EQ(r.gunTs, c.want) << c.name;
    EXPECT_TRUE(logged(r, c.how)) << c.name << "\n" << allLogs(r);
  }
}

// A general recall sends the trackers back to "starting": the gun is the start the fleet then races from.
TEST(StartGun, AGeneralRecallMovesTheGun) {
  struct Row {
    double s;  // seconds after kGun
    const char* sn;
    const char* stage;
  };
  // Every tracker of four reports each stage change, a second apart from the one before it.
  auto fleet = [](std::initializer_list<std::pair<double, const char*>> steps, std::vector<Row> more = {}) {
    // The tracker's number sets its delay: a step at 0 s gives "7" a row at 0, "8" at 1 and "9" at
    // 2, so "7" marks the moment of each change.
    for (const auto& [s, stage] : steps)
      for (const char* sn : {"7", "8", "9"}) more.push_back({s + std::stod(sn) - 7, sn, stage});
    return more;
  };
  // Tracker "10" follows each step by 3 s (-600 becomes -597), which completes the one-second
  // stagger.
  const auto recalled = fleet({{-600, "starting"}, {-540, "racing"}, {-515, "starting"}, {0, "racing"}},
                              {{-597, "10", "starting"}, {-537, "10", "racing"}, {-512, "10", "starting"},
                               {3, "10", "racing"}});
  const struct {
    const char* name;
    double start;
    std::vector<Row> rows;
    double want;
    // A comma straight after "transition" rules out the recall wording, since the log puts its
    // comma right after the source.
    const char* how;
  } cases[] = {
      {"recalled, no summary start", NAN, recalled, kGun, "(race_stage transition after a general recall"},
      {"recalled, the summary's start the recalled one", kGun - 540000, recalled, kGun,
       "(race_stage transition after a general recall"},
      // Three of four back at "starting" open a new sequence; the one racing on does not start it.
      {"recalled while one tracker races on", NAN,
       fleet({{-600, "starting"}, {-540, "racing"}, {-515, "starting"}, {0, "racing"}},
             {{-597, "10", "starting"}, {-537, "10", "racing"}, {-300, "10", "racing"}, {-10, "10", "racing"}}),
       kGun, "(race_stage transition after a general recall"},
      {"one tracker back at starting for a moment", NAN,
       fleet({{-60, "starting"}, {0, "racing"}}, {{60, "7", "starting"}, {62, "7", "racing"}}), kGun,
       "(race_stage transition,"},
      {"back at starting after finishing", NAN,
       fleet({{-60, "starting"}, {0, "racing"}, {1800, "finished"}, {2000, "starting"}, {2400, "racing"}}), kGun,
       "(race_stage transition,"},
  };
  for (const auto& c : cases) {
    std::vector<Row> rows = c.rows;
    // The helper puts the extra rows first and then goes step by step, while the build takes its
    // time range from the first and last row, so the rows must be in time order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.s < y.s; });
    RowsBuilder b;
    for (const Row& x : rows) b.fix(kGun + x.s * 1000, x.sn, 0, 0, 0, 5, std::string("S") + x.sn, x.stage);
    auto in = baseInput(b);
    in.race.start = c.start;
    // The earliest rows are 600 s before kGun; with the usual begin at -300 s the first start and
    // its recall would fall outside the search.
    in.race.begin = kGun - 700000;
    const auto r = buildRace(in);
    EXPECT_EQ(r.gunTs, c.want) << c.name;
    EXPECT_TRUE(logged(r, c.how)) << c.name << "\n" << allLogs(r);
  }
}

// Without a begin the search window's lower bound is NaN, so no row counts as inside it and no
// stage can supply a gun.
TEST(StartGun, NoStartAtAllWarns) {
  RowsBuilder b;
  b.fix(kGun, "7", 0, 0);
  auto in = baseInput(b);
  in.race.start = NAN;
  in.race.begin = NAN;
  const auto r = buildRace(in);
  EXPECT_TRUE(std::isnan(r.gunTs));
  EXPECT_TRUE(logged(r, "🔫 No start time for race 3 — summary start is null and no race_stage transition was found."));
}

// The 300 s in the log count from the recording's begin, not from the first row, which is 600 s
// before the gun.
TEST(StartGun, LogGivesIsoTimeAndPlayheadTwoMinutesBefore) {
  RowsBuilder b;
  b.fix(kGun - 600000, "7", 0, 0);
  b.fix(kGun, "7", 0, 10);
  const auto r = buildRace(baseInput(b));
  EXPECT_TRUE(logged(r, "🔫 Gun for race 3: 2024-06-01T10:00:00.000Z (summary start, 300s after recording began)"));
  EXPECT_EQ(r.currentTs, kGun - 120000);
}

}  // namespace
}  // namespace selvane::playback
