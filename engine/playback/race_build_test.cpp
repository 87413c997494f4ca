#include "engine/playback/race_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "engine/testing/race_rows.h"

namespace selvane::playback {
namespace {

using testing::RowsBuilder;

constexpr double kGun = 1717236000000;  // 2024-06-01T10:00:00.000Z

const Track* find(const RaceBuildResult& r, const std::string& id) {
  for (const auto& t : r.tracks)
    if (t.id == id) return &t;
  return nullptr;
}

bool logged(const RaceBuildResult& r, const std::string& text) {
  return std::any_of(r.effects.begin(), r.effects.end(), [&](const Effect& e) {
    return (e.kind == EffectKind::Log || e.kind == EffectKind::Warn) && e.text.find(text) != std::string::npos;
  });
}

std::string allLogs(const RaceBuildResult& r) {
  std::string s;
  for (const auto& e : r.effects)
    if (e.kind == EffectKind::Log || e.kind == EffectKind::Warn) s += e.text + "\n";
  return s;
}

// The time of the first fix of a track at or above a leg state; NaN when none.
double firstAtLeg(const Track& t, double leg) {
  for (std::size_t i = 0; i < t.fixes.size(); ++i)
    if (t.fixes.leg[i] >= leg) return t.fixes.ts[i];
  return NAN;
}

RaceBuildInput baseInput(const RowsBuilder& rows) {
  RaceBuildInput in;
  in.eventId = "ev1";
  in.race.start = kGun;
  in.race.begin = kGun - 300000;
  in.race.end = kGun + 3600000;
  in.race.raceNumberText = "3";
  in.rows = rows.columns();
  return in;
}

// A start line (pin 1001 at x -100, committee 1002 at x 100) and a top mark 1003 1000 m upwind, labelled by the
// fleet panel's menu; each reports once a minute over the race.
void addCourse(RowsBuilder& b, double from, double to) {
  for (double t = from; t <= to; t += 60000) {
    b.fix(t, "1001", -100, 0, 0, 0, "P");
    b.fix(t, "1002", 100, 0, 0, 0, "RC");
    b.fix(t, "1003", 0, 1000, 0, 0, "T");
  }
}
void labelCourse(RaceBuildInput& in) {
  in.markOverrides = {{"1001", "set_mark", "Pin end"}, {"1002", "set_mark", "Race Committee"},
                      {"1003", "set_mark", "Top Mark"}};
}

// A boat that sails north at 5 m/s from 50 m below the line, passes the top mark `passX` metres to its east, turns at
// 100 m beyond it and runs back south through the line. One fix a second.
void addBoat(RowsBuilder& b, const std::string& sn, double passX, double startDelayS = 0, double speed = 5) {
  double t = kGun - 30000 + startDelayS * 1000;
  double y = -50;
  for (; y < 1100; y += speed, t += 1000) b.fix(t, sn, passX, y, 0, speed / 0.51444, "S" + sn);
  for (; y > -100; y -= speed, t += 1000) b.fix(t, sn, passX < 100 ? 10 : passX + 100, y, 180, speed / 0.51444, "S" + sn);
}

RowsBuilder sortedByTime(RowsBuilder b) {
  std::stable_sort(b.rows().begin(), b.rows().end(), [](const auto& x, const auto& y) { return x.ts < y.ts; });
  return b;
}

TEST(RaceBuildGun, SummaryStartStageTransitionAndRecordingBegin) {
  struct Case {
    const char* name;
    double start;
    bool stageRow;
    double stageAfterMs;  // the second row's time after kGun
    double want;
    const char* how;
  };
  const Case cases[] = {
      {"summary start, no stage change", kGun, false, 5000, kGun, "(summary start, 300s after recording began)"},
      {"first racing row after another stage", NAN, true, 5000, kGun + 5000, "(race_stage transition"},
      {"no start and no racing row", NAN, false, 5000, kGun - 300000, "(recording begin, 0s after recording began)"},
      // The stage turns on the first fix after the gun: a fix interval behind the summary start is that start.
      {"racing row 0.4 s after the summary start", kGun, true, 400, kGun, "(summary start, 300s after"},
      {"racing row 2 s after the summary start", kGun, true, 2000, kGun, "(summary start, 300s after"},
      {"racing row 2.5 s after the summary start", kGun, true, 2500, kGun + 2500, "(race_stage transition"},
      {"racing row 1 s before the summary start", kGun, true, -1000, kGun - 1000, "(race_stage transition"},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    b.fix(kGun - 60000, "7", 0, 0, 0, 5, "A", "starting");
    b.fix(kGun + c.stageAfterMs, "7", 0, 10, 0, 5, "A", c.stageRow ? "racing" : "starting");
    auto in = baseInput(b);
    in.race.start = c.start;
    const auto r = buildRace(in);
    EXPECT_EQ(r.gunTs, c.want) << c.name;
    EXPECT_TRUE(logged(r, c.how)) << c.name << "\n" << allLogs(r);
  }
}

// A general recall sends the trackers back to "starting": the gun is the start the fleet then races from.
TEST(RaceBuildGun, AGeneralRecallMovesTheGun) {
  struct Row {
    double s;  // seconds after kGun
    const char* sn;
    const char* stage;
  };
  // Every tracker of four reports each stage change, a second apart from the one before it.
  auto fleet = [](std::initializer_list<std::pair<double, const char*>> steps, std::vector<Row> more = {}) {
    for (const auto& [s, stage] : steps)
      for (const char* sn : {"7", "8", "9"}) more.push_back({s + std::stod(sn) - 7, sn, stage});
    return more;
  };
  const auto recalled = fleet({{-600, "starting"}, {-540, "racing"}, {-515, "starting"}, {0, "racing"}},
                              {{-597, "10", "starting"}, {-537, "10", "racing"}, {-512, "10", "starting"},
                               {3, "10", "racing"}});
  const struct {
    const char* name;
    double start;
    std::vector<Row> rows;
    double want;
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
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.s < y.s; });
    RowsBuilder b;
    for (const Row& x : rows) b.fix(kGun + x.s * 1000, x.sn, 0, 0, 0, 5, std::string("S") + x.sn, x.stage);
    auto in = baseInput(b);
    in.race.start = c.start;
    in.race.begin = kGun - 700000;
    const auto r = buildRace(in);
    EXPECT_EQ(r.gunTs, c.want) << c.name;
    EXPECT_TRUE(logged(r, c.how)) << c.name << "\n" << allLogs(r);
  }
}

TEST(RaceBuildGun, NoStartAtAllWarns) {
  RowsBuilder b;
  b.fix(kGun, "7", 0, 0);
  auto in = baseInput(b);
  in.race.start = NAN;
  in.race.begin = NAN;
  const auto r = buildRace(in);
  EXPECT_TRUE(std::isnan(r.gunTs));
  EXPECT_TRUE(logged(r, "🔫 No start time for race 3 — summary start is null and no race_stage transition was found."));
}

TEST(RaceBuildGun, LogGivesIsoTimeAndPlayheadTwoMinutesBefore) {
  RowsBuilder b;
  b.fix(kGun - 600000, "7", 0, 0);
  b.fix(kGun, "7", 0, 10);
  const auto r = buildRace(baseInput(b));
  EXPECT_TRUE(logged(r, "🔫 Gun for race 3: 2024-06-01T10:00:00.000Z (summary start, 300s after recording began)"));
  EXPECT_EQ(r.currentTs, kGun - 120000);
}

TEST(RaceBuildDevices, WhichDevicesGetTracks) {
  RowsBuilder b;
  b.fix(kGun, "10", 0, 0, 0, 0, "", "racing", 0, "committee");  // a committee device from telemetry
  b.fix(kGun, "11", 0, 0, 0, 5, "TOV");                           // another fleet's boat
  b.fix(kGun, "12", 0, 0, 0, 0.1, "");                            // never moved, no sail
  b.fix(kGun, "13", 0, 0, 0, 0.1, "");                            // never moved, but overridden by hand
  b.fix(kGun, "14", 0, 0, 0, 5, "Coach Anna");
  b.fix(kGun, "15", 0, 0, 0, 5, " DEN 12 ");
  auto in = baseInput(b);
  in.manualOverrides = {{"13", std::nullopt, std::nullopt, false}};
  const auto r = buildRace(in);
  const Track* committee = find(r, "10");
  ASSERT_NE(committee, nullptr);
  EXPECT_TRUE(committee->isMark);
  EXPECT_FALSE(committee->isRC);
  EXPECT_EQ(committee->sailNum, "Mark 10");
  EXPECT_EQ(committee->markSource, "telemetry");
  EXPECT_EQ(find(r, "11"), nullptr);
  EXPECT_EQ(find(r, "12"), nullptr);
  ASSERT_NE(find(r, "13"), nullptr);
  EXPECT_EQ(find(r, "13")->sailNum, "Boat 13");
  EXPECT_EQ(find(r, "13")->semanticRole, "competitor");
  EXPECT_EQ(find(r, "14"), nullptr);
  EXPECT_EQ(find(r, "15")->sailNum, "DEN 12");
}

TEST(RaceBuildDevices, TracksInObjectKeyOrder) {
  RowsBuilder b;
  b.fix(kGun, "300", 0, 0);
  b.fix(kGun, "20", 0, 0);
  b.fix(kGun, "abc", 0, 0);
  b.fix(kGun, "007", 0, 0);
  b.fix(kGun, "1000", 0, 0);
  auto in = baseInput(b);
  in.markPosOverrides = {{"manual_top", testing::at(0, 900).lat, testing::at(0, 900).lon, std::nullopt, std::nullopt}};
  const auto r = buildRace(in);
  std::vector<std::string> ids;
  for (const auto& t : r.tracks) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"20", "300", "1000", "abc", "007", "manual_top"}));
}

TEST(RaceBuildDevices, RoleMapAndManualOverrides) {
  RowsBuilder b;
  b.fix(kGun, "21", 0, 0, 0, 5, "A");
  b.fix(kGun, "22", 0, 0, 0, 5, "B");
  b.fix(kGun, "23", 0, 0, 0, 5, "C");
  auto in = baseInput(b);
  in.roleMap = {{"21", "top", "Windward"}, {"23", "top", "X"}};
  in.manualOverrides = {{"22", "Rescue", "rc", false}, {"C", std::nullopt, "ignored", false}};
  const auto r = buildRace(in);
  const Track* t21 = find(r, "21");
  EXPECT_TRUE(t21->isMark);
  EXPECT_EQ(t21->sailNum, "Windward");
  EXPECT_EQ(t21->markSource, "manual");
  const Track* t22 = find(r, "22");
  EXPECT_TRUE(t22->isRC);
  EXPECT_FALSE(t22->isMark);
  EXPECT_EQ(t22->sailNum, "Rescue");
  EXPECT_EQ(t22->color, "#10b981");
  EXPECT_EQ(find(r, "23"), nullptr);  // hidden by its sail label
  const auto setRole = std::find_if(r.effects.begin(), r.effects.end(),
                                    [](const Effect& e) { return e.kind == EffectKind::SetRole; });
  ASSERT_NE(setRole, r.effects.end());
  EXPECT_EQ(setRole->sn, "22");
  EXPECT_EQ(setRole->role, "rc");
  EXPECT_EQ(setRole->sail, "Rescue");
}

TEST(RaceBuildTracks, ColoursFromLabels) {
  EXPECT_EQ(getBoatColor("1234"), "hsl(115, 80%, 50%)");
  EXPECT_EQ(getBoatColor("3"), "hsl(52.5, 80%, 50%)");
  RowsBuilder b;
  const char* ids[] = {"1", "2", "3", "4", "5", "6"};
  for (auto id : ids) b.fix(kGun, id, 0, 0);
  auto in = baseInput(b);
  in.markOverrides = {{"1", "set_mark", "Left Gate 2"}, {"2", "set_mark", "Right Gate"},
                      {"3", "set_mark", "GPS extension (ignore)"}, {"4", "set_mark", "Offset Mark"},
                      {"5", "set_mark", "Buoy"}};
  const auto r = buildRace(in);
  EXPECT_EQ(find(r, "1")->color, "#ef4444");
  EXPECT_EQ(find(r, "1")->semanticRole, "left_gate");
  EXPECT_EQ(find(r, "2")->color, "#22c55e");
  EXPECT_EQ(find(r, "3")->color, "#f97316");
  EXPECT_EQ(find(r, "4")->color, "#eab308");
  EXPECT_EQ(find(r, "4")->semanticRole, "offset");
  EXPECT_EQ(find(r, "5")->color, "#f59e0b");
  EXPECT_EQ(find(r, "5")->semanticRole, "");
  EXPECT_EQ(find(r, "6")->color, "hsl(105, 80%, 50%)");
}

TEST(RaceBuildTracks, SpikeIsDroppedAndNextFixMeasuredFromLastKept) {
  RowsBuilder b;
  b.fix(kGun, "7", 0, 0);
  b.fix(kGun + 10000, "7", 300, 0);  // 300 m in 10 s: about 58 kn
  b.fix(kGun + 20000, "7", 0, 50);   // 50 m from the last kept fix in 20 s
  b.fix(kGun + 20000, "7", 500, 50); // same time as the fix before: kept whatever its distance
  const auto r = buildRace(baseInput(b));
  const auto& f = find(r, "7")->fixes;
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f.ts[1], kGun + 20000);
  EXPECT_EQ(f.ts[2], kGun + 20000);
}

TEST(RaceBuildTracks, AFirstFixFarFromTheRestIsTheSpike) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> metres;  // east, north of each fix, one second apart
    std::vector<double> keptSeconds;
  };
  const Case cases[] = {
      // 8 km off before the lock: the boat's own fixes stay, not the one far away.
      {"bad first fix", {{8000, 0}, {0, 0}, {0, 4}, {0, 8}, {0, 12}}, {1, 2, 3, 4}},
      {"good first fix, spike after it", {{0, 0}, {300, 0}, {0, 4}, {0, 8}}, {0, 2, 3}},
      // The first two agree with each other: nothing says which end is wrong, so the walk keeps the first.
      {"two fixes far off", {{8000, 0}, {8000, 4}, {0, 8}, {0, 12}}, {0, 1}},
  };
  for (const Case& c : cases) {
    RowsBuilder b;
    for (std::size_t i = 0; i < c.metres.size(); ++i)
      b.fix(kGun + 1000 * static_cast<double>(i), "7", c.metres[i].first, c.metres[i].second);
    const auto r = buildRace(baseInput(b));
    const auto& f = find(r, "7")->fixes;
    std::vector<double> kept;
    for (std::size_t i = 0; i < f.size(); ++i) kept.push_back((f.ts[i] - kGun) / 1000);
    EXPECT_EQ(kept, c.keptSeconds) << c.name;
  }
}

// The spike threshold follows the fleet: a foiler fleet sailing 35 kn keeps every fix (25 kn from the last kept fix
// would drop all but a few), its 300 m jump is still a spike, and a slow fleet's 26 kn fix still goes.
TEST(RaceBuildTracks, SpikeThresholdFollowsTheFleetsSpeed) {
  struct Case {
    const char* name;
    double metresPerSecond;
    std::size_t jumpAt;  // fix that jumps 300 m sideways (0: none)
    std::size_t fastAt;  // fix 13.4 m/s (26 kn) ahead of the boat's own pace (0: none)
    std::size_t kept;    // of the 300 fixes
  };
  const Case cases[] = {
      {"foilers at 35 kn", 18, 0, 0, 300},
      {"foilers at 35 kn, one spike", 18, 30, 0, 299},
      {"keelboats at 6 kn, one fix at 26 kn", 3.1, 0, 30, 299},
  };
  for (const Case& c : cases) {
    RowsBuilder b;
    for (int boat = 0; boat < 4; ++boat) {
      for (std::size_t i = 0; i < 300; ++i) {
        const double y = c.metresPerSecond * static_cast<double>(i) + (boat == 0 && i == c.fastAt ? 13.4 - 3.1 : 0);
        const double x = 50.0 * boat + (boat == 0 && i == c.jumpAt && i > 0 ? 300 : 0);
        b.fix(kGun + 1000 * static_cast<double>(i), std::to_string(7 + boat), x, y);
      }
    }
    const auto r = buildRace(baseInput(sortedByTime(b)));
    EXPECT_EQ(find(r, "7")->fixes.size(), c.kept) << c.name;
    EXPECT_EQ(find(r, "8")->fixes.size(), 300u) << c.name;
  }
}

TEST(RaceBuildTracks, FixesAtZeroOrNotFiniteAreNeverStored) {
  RowsBuilder b;
  b.add({kGun, "7", 0, 0, 5, 0, "", "", "", 0});
  b.add({kGun + 1000, "7", NAN, 12.6, 5, 0, "", "", "", 0});
  b.fix(kGun + 2000, "7", 0, 0);
  const auto r = buildRace(baseInput(b));
  EXPECT_EQ(find(r, "7")->fixes.size(), 1u);
}

TEST(RaceBuildTracks, FixesComeInTimeOrderWhateverOrderTheRowsCameIn) {
  // Tracker 7's rows come out of time order, two of them at one time (told apart by heading); tracker 8's and 9's
  // come in order between them, 9's with a repeated time.
  RowsBuilder b;
  b.add({kGun + 2000, "7", 55.9, 12.6, 5, 20, "", "", "", 0});
  b.add({kGun, "8", 55.9, 12.6, 5, 80, "", "", "", 0});
  b.add({kGun + 1000, "7", 55.9, 12.6, 5, 10, "", "", "", 0});
  b.add({kGun, "9", 55.9, 12.6, 5, 90, "", "", "", 0});
  b.add({kGun + 2000, "7", 55.9, 12.6, 5, 21, "", "", "", 0});
  b.add({kGun + 1000, "8", 55.9, 12.6, 5, 81, "", "", "", 0});
  b.add({kGun, "9", 55.9, 12.6, 5, 91, "", "", "", 0});
  b.add({kGun, "7", 55.9, 12.6, 5, 0, "", "", "", 0});
  const auto r = buildRace(baseInput(b));
  const auto fixesOf = [&](const std::string& id) {
    std::vector<std::pair<double, double>> out;
    const auto& f = find(r, id)->fixes;
    for (std::size_t i = 0; i < f.size(); ++i) out.emplace_back(f.ts[i] - kGun, f.cog[i]);
    return out;
  };
  using Fixes = std::vector<std::pair<double, double>>;
  EXPECT_EQ(fixesOf("7"), (Fixes{{0, 0}, {1000, 10}, {2000, 20}, {2000, 21}}));
  EXPECT_EQ(fixesOf("8"), (Fixes{{0, 80}, {1000, 81}}));
  EXPECT_EQ(fixesOf("9"), (Fixes{{0, 90}, {0, 91}}));
}

TEST(RaceBuildTracks, PositionsOutOfRangeAreDroppedAndCounted) {
  // Hostile rows: lat, lon; each is dropped and counted, the good fix between them stays.
  struct Case {
    const char* name;
    double lat, lon;
  };
  const Case cases[] = {
      {"latitude of a flipped bit", 214.7483647, 12.6},
      {"latitude below the pole", -90.0001, 12.6},
      {"longitude past the antimeridian", 55.7, 180.5},
      {"longitude far west", 55.7, -1200.6},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    b.add({kGun, "7", c.lat, c.lon, 5, 0, "", "", "", 0});
    b.add({kGun + 1000, "7", 55.7, 12.6, 5, 0, "", "", "", 0});
    b.add({kGun + 2000, "7", c.lat, c.lon, 5, 0, "", "", "", 0});
    const auto r = buildRace(baseInput(b));
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(find(r, "7")->fixes.size(), 1u) << c.name;
    EXPECT_TRUE(logged(r, "2 positions outside ±90° latitude or ±180° longitude dropped")) << c.name << allLogs(r);
  }
  RowsBuilder edge;  // the pole and the antimeridian themselves are positions (one point, so no spike)
  edge.add({kGun, "7", 90, 180, 5, 0, "", "", "", 0});
  edge.add({kGun + 1000, "7", 90, -180, 5, 0, "", "", "", 0});
  const auto r = buildRace(baseInput(edge));
  EXPECT_EQ(find(r, "7")->fixes.size(), 2u);
  EXPECT_FALSE(logged(r, "outside ±90°"));
}

TEST(RaceBuildTracks, EarlyStartFlags) {
  struct Case {
    std::vector<double> status;
    bool ocs;
    double clear;
    double last;
  };
  const Case cases[] = {
      {{0, 1, 1, 0, 0}, true, kGun + 3000, kGun + 2000},
      {{0, 0, 0, 1, 1}, true, INFINITY, kGun + 4000},
      {{0, 0, 0, 0, 0}, false, INFINITY, NAN},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    for (std::size_t i = 0; i < c.status.size(); ++i)
      b.fix(kGun + 1000.0 * static_cast<double>(i), "7", 0, static_cast<double>(i), 0, 5, "A", "racing", c.status[i]);
    const auto r = buildRace(baseInput(b));
    const Track* t = find(r, "7");
    EXPECT_EQ(t->isOCS, c.ocs);
    EXPECT_EQ(t->ocsClearTs, c.clear);
    if (std::isnan(c.last)) {
      EXPECT_TRUE(std::isnan(t->ocsLastFlaggedTs));
    } else {
      EXPECT_EQ(t->ocsLastFlaggedTs, c.last);
    }
  }
}

TEST(RaceBuildStartLine, PlausibleLengthGrowsWithTheFleet) {
  // The committee boat counts among the tracks that are not marks.
  struct Case {
    int boats;
    double lineM;
    double plausible;
    bool plausibleLine;
  };
  const Case cases[] = {{12, 400, 600, true}, {50, 700, 765, true}, {12, 700, 600, false}};
  for (const auto& c : cases) {
    RowsBuilder b;
    b.fix(kGun, "1001", -c.lineM / 2, 0, 0, 0, "P");
    b.fix(kGun, "1002", c.lineM / 2, 0, 0, 0, "RC");
    for (int i = 0; i < c.boats; ++i) b.fix(kGun, std::to_string(i + 1), 0, -20, 0, 5, "", "racing", i < 2 ? 1 : 0);
    auto in = baseInput(b);
    in.markOverrides = {{"1001", "set_mark", "Pin end"}};
    in.manualOverrides = {{"1002", std::nullopt, "rc", false}};
    const auto r = buildRace(in);
    EXPECT_NEAR(r.startLineLength, c.lineM, 1);
    EXPECT_EQ(r.maxPlausibleLine, c.plausible);
    const std::string len = std::to_string(static_cast<int>(r.startLineLength));
    const std::string n = std::to_string(c.boats + 1), pl = std::to_string(static_cast<int>(c.plausible));
    const std::string text = c.plausibleLine ? "Start line " + len + "m plausible (≤ " + pl + "m for " + n +
                                                   " boats). Official DoroZuded OCS: 2/" + n + " boats flagged."
                                             : "Start line " + len + "m exceeds plausible " + pl + "m for " + n +
                                                   " boats — check the line marks (official OCS flags kept).";
    EXPECT_TRUE(logged(r, text)) << allLogs(r);
  }
}

// The start line is measured to the start boat, not to a separate finish boat 2 km up the course (the schema's
// "Finish RC" is a committee boat too): role "rc" before "coach" before any other committee boat.
TEST(RaceBuildStartLine, MeasuredToTheStartBoatNotTheFinishBoat) {
  struct Case {
    const char* name;
    bool startBoatInSchema;  // else the start boat is a coach boat named by hand
    double lineM;
  };
  const Case cases[] = {{"schema start and finish boats", true, 300}, {"coach boat as the start boat", false, 300}};
  for (const Case& c : cases) {
    RowsBuilder b;
    b.fix(kGun, "1001", -150, 0, 0, 0, "P");
    b.fix(kGun, "1002", 150, 0, 0, 0, "Start boat");
    b.fix(kGun, "1004", -150, 2000, 0, 0, "Finish pin");
    b.fix(kGun, "1005", 150, 2000, 0, 0, "Finish boat");
    for (int i = 0; i < 8; ++i) b.fix(kGun, std::to_string(i + 1), 0, -20, 0, 5, "", "racing", 0);
    auto in = baseInput(b);
    in.hasCourse = true;
    in.schemaMarks = {{"1001", "start_line", 0}, {"1004", "finish_line", 0}, {"1005", "finish_line", 1}};
    if (c.startBoatInSchema) in.schemaMarks.push_back({"1002", "start_line", 1});
    else in.manualOverrides = {{"1002", std::nullopt, "coach", false}};
    const auto r = buildRace(in);
    EXPECT_NEAR(r.startLineLength, c.lineM, 2) << c.name << "\n" << allLogs(r);
  }
}

TEST(RaceBuildManualMarks, RoleFromKeyAndRecord) {
  RowsBuilder b;
  b.fix(kGun, "7", 0, 0);
  auto in = baseInput(b);
  const auto p = testing::at(0, 500);
  in.markPosOverrides = {{"manual_top2", p.lat, p.lon, std::nullopt, std::nullopt},
                         {"manual_reference", p.lat, p.lon, std::nullopt, std::nullopt},
                         {"manual_x", p.lat, p.lon, std::nullopt, "offset"},
                         {"manual_nowhere", NAN, NAN, std::nullopt, std::nullopt}};
  const auto r = buildRace(in);
  EXPECT_EQ(find(r, "manual_top2")->semanticRole, "top2");
  EXPECT_EQ(find(r, "manual_top2")->sailNum, "Mark manual_top2");
  EXPECT_EQ(find(r, "manual_reference")->semanticRole, "mark");
  EXPECT_EQ(find(r, "manual_x")->sailNum, "Offset Mark");
  EXPECT_EQ(find(r, "manual_nowhere"), nullptr);
  const auto& f = find(r, "manual_top2")->fixes;
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.ts[0], kGun);
  EXPECT_EQ(f.ts[1], kGun);
}

TEST(RaceBuildSchema, LabelsByTypeAndIndex) {
  RowsBuilder b;
  for (const char* id : {"1", "2", "3", "4", "5", "6", "7"}) b.fix(kGun, id, 0, 0);
  auto in = baseInput(b);
  in.hasCourse = true;
  in.schemaMarks = {{"1", "start_line", 0},  {"2", "start_line", 1},  {"3", "gate_zone", 0},
                    {"4", "gate_zone", 1},   {"5", "finish_line", 0}, {"2", "finish_line", 1},
                    {"6", "repeater", 0},    {"7", "finish_line", 1}};
  const auto r = buildRace(in);
  EXPECT_EQ(find(r, "1")->sailNum, "Pin end");
  EXPECT_EQ(find(r, "1")->semanticRole, "pin");
  EXPECT_EQ(find(r, "2")->sailNum, "Race Committee");  // a finish end does not relabel a start-line device
  EXPECT_TRUE(find(r, "2")->isRC);
  EXPECT_EQ(find(r, "3")->sailNum, "Left Gate");
  EXPECT_EQ(find(r, "4")->semanticRole, "right_gate");
  EXPECT_EQ(find(r, "5")->semanticRole, "finish_a");
  EXPECT_EQ(find(r, "6")->sailNum, "GPS extension (ignore)");
  EXPECT_EQ(find(r, "7")->sailNum, "Finish RC");
  EXPECT_EQ(find(r, "7")->semanticRole, "finish_b");
  EXPECT_TRUE(logged(r, "🏁 Course Resolution Summary: Pin end (sn 1, schema), Race Committee (sn 2, schema)"));
}

TEST(RaceBuildSchema, GatesClusteredAndNumberedFromTheStartLine) {
  RowsBuilder b;
  b.fix(kGun, "1", 0, 0);
  b.fix(kGun, "31", -20, 1500);  // far gate
  b.fix(kGun, "32", 20, 1500);
  b.fix(kGun, "43", -20, 100);  // near gate, its right end first in device order
  b.fix(kGun, "21", 20, 100);
  auto in = baseInput(b);
  in.hasCourse = true;
  in.schemaMarks = {{"1", "start_line", 0}, {"31", "gate_zone", 0}, {"32", "gate_zone", 1},
                    {"43", "gate_zone", 0}, {"21", "gate_zone", 1}};
  const auto r = buildRace(in);
  EXPECT_EQ(find(r, "31")->sailNum, "Left Gate 2");
  EXPECT_EQ(find(r, "21")->sailNum, "Right Gate 1");
  EXPECT_TRUE(logged(r, "🚩 2 gates on this course, gate 1: 2 mark(s), gate 2: 2 mark(s). Numbered by distance"));
  // The ladder's gate is the two ends of one gate, not the first left and the first right end of any.
  EXPECT_EQ(r.leftGateSn, "31");
  EXPECT_EQ(r.rightGateSn, "32");
  // So are the frozen course's gate aliases: the later left end, with its own gate's right end.
  auto frozenSail = [&](const std::string& key) {
    for (const auto& f : r.frozenCoursePositions)
      if (f.key == key) return f.sail;
    return std::string("(none)");
  };
  EXPECT_EQ(frozenSail("leftGate"), "Left Gate 1");
  EXPECT_EQ(frozenSail("rightGate"), "Right Gate 1");
}

// Four boats start near the origin and sail to 1020 m north; `stage` is written in their rows.
void fleetToTheTop(RowsBuilder& b, const std::string& stage = "") {
  for (int i = 0; i < 4; ++i) {
    const std::string sn = std::to_string(100 + i);
    b.fix(kGun, sn, i * 10.0, 0, 0, 5, "B" + sn, stage);
    b.fix(kGun + 600000, sn, i * 5.0, 1020, 0, 5, "B" + sn, stage);
  }
}

TEST(RaceBuildSchema, PortRoundingPairSplitByThePortExit) {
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
TEST(RaceBuildSchema, OffsetPartnerIsADeviceTheCourseDoesNotList) {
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
TEST(RaceBuildSchema, TurningPlaceLeavesOutTheWayToTheFinishAndBeyond) {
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
TEST(RaceBuildSchema, MatchRaceRoundsItsOnePortMarkAndFinishesOnTheCoursesLine) {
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

// ---- Leg ladder ---------------------------------------------------------------------------------------------------

// Sails from one point to the next at 5 m/s, one fix a second heading along the way; across a gap only the fix at
// the end of the stretch is sent. Returns the time of the last fix.
double sail(RowsBuilder& b, const std::string& sn, double t, std::pair<double, double> from,
            std::pair<double, double> to, bool gap = false) {
  const double dx = to.first - from.first, dy = to.second - from.second;
  const double len = std::hypot(dx, dy), heading = std::fmod(std::atan2(dx, dy) * 180 / M_PI + 360, 360);
  const int steps = static_cast<int>(std::ceil(len / 5));
  for (int i = 1; i <= steps; ++i)
    if (!gap || i == steps)
      b.fix(t + i * 1000.0, sn, from.first + dx * i / steps, from.second + dy * i / steps, heading, 9.7, "S" + sn);
  return t + steps * 1000.0;
}

// Metres east and north of the builder's base point (the inverse of testing::at).
double xOf(double lon) {
  const geo::LatLon o = testing::at(0, 0);
  return (lon - o.lon) * geo::kMetresPerDegLat * std::cos(geo::toRad(o.lat));
}
double yOf(double lat) { return (lat - testing::at(0, 0).lat) * geo::kMetresPerDegLat; }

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
    double t = kGun - 30000;
    std::pair<double, double> at{c.way[0].first, -50};
    b.fix(t, "7", at.first, at.second, 0, 9.7, "S7");
    for (const auto& to : c.way) {
      t = sail(b, "7", t, at, to);
      at = to;
    }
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
    addCourse(b, kGun - 60000, kGun + 1800000);
    for (double t = kGun - 60000; t <= kGun + 1800000; t += 60000) {
      b.fix(t, "1004", -400, 1000, 0, 0, "O");
      b.fix(t, "1005", -50, 300, 0, 0, "L");
      b.fix(t, "1006", 50, 300, 0, 0, "R");
    }
    // Up to the top mark, west past the offset (within 250 m of it, then 600 m beyond), down through the gate, and
    // the same again.
    double t = kGun - 30000;
    b.fix(t, "7", 30, -50, 0, 9.7, "S7");
    t = sail(b, "7", t, {30, -50}, {30, 1010});
    t = sail(b, "7", t, {30, 1010}, {-150, 1010});
    t = sail(b, "7", t, {-150, 1010}, {-1000, 1010}, c.gapLap1);
    t = sail(b, "7", t, {-1000, 1010}, {0, 250});
    t = sail(b, "7", t, {0, 250}, {30, 1010});
    t = sail(b, "7", t, {30, 1010}, {-150, 1010});
    t = sail(b, "7", t, {-150, 1010}, {-1000, 1010}, c.gapLap2);
    sail(b, "7", t, {-1000, 1010}, {-1000, 800});
    auto in = baseInput(sortedByTime(b));
    labelCourse(in);
    in.markOverrides.push_back({"1004", "set_mark", "Offset Mark"});
    in.markOverrides.push_back({"1005", "set_mark", "Left Gate"});
    in.markOverrides.push_back({"1006", "set_mark", "Right Gate"});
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

TEST(RaceResults, FinisherBelowMostOfTheLongestDistanceIsDnf) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 1200000);
  // Boats 7 and 8 tack up the beat in 95 m boards; boat 9 sails straight and covers about two thirds of their
  // distance: below 85% of the longest finisher's, so it did not sail the course.
  for (const auto& [sn, delay] : {std::pair{"7", 0.0}, std::pair{"8", 10.0}}) {
    double t = kGun - 30000 + delay * 1000, y = -50, x = 30;
    for (int step = 0; y < 900; ++step, y += 5, t += 1000) {
      x += (step / 19) % 4 == 0 || (step / 19) % 4 == 3 ? 10 : -10;
      b.fix(t, sn, x, y, 0, 21, std::string("S") + sn);
    }
    for (x = 30; y < 1100; y += 5, t += 1000) b.fix(t, sn, x, y, 0, 9.7, std::string("S") + sn);
    for (; y > -100; y -= 5, t += 1000) b.fix(t, sn, 10, y, 180, 9.7, std::string("S") + sn);
  }
  addBoat(b, "9", 30, 5);
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto r = buildRace(in);
  const Track* dnf = find(r, "9");
  ASSERT_TRUE(std::isfinite(dnf->finishTs));
  EXPECT_TRUE(dnf->isDNF);
  EXPECT_EQ(dnf->finishRank, 999);
  EXPECT_EQ(find(r, "7")->finishRank, 1);
  EXPECT_EQ(find(r, "8")->finishRank, 2);  // behind the DNF on the water, next in the ranking
  EXPECT_GT(find(r, "8")->finishTs, dnf->finishTs);
}

// Boats 7 and 8 tack up the beat in 95 m boards; boat 6 sails boards three times as wide and covers more than twice
// their distance: it finishes last, and the boats that sailed the course are not put below it as DNF.
TEST(RaceResults, OneBoatFarOutOfItsWayPutsNoOtherBelowTheLine) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 1800000);
  for (const auto& [sn, delay, board] : {std::tuple{"7", 0.0, 10.0}, std::tuple{"8", 10.0, 10.0},
                                         std::tuple{"6", 20.0, 30.0}}) {
    double t = kGun - 30000 + delay * 1000, y = -50, x = 30;
    for (int step = 0; y < 900; ++step, y += 5, t += 1000) {
      x += (step / 19) % 4 == 0 || (step / 19) % 4 == 3 ? board : -board;
      b.fix(t, sn, x, y, 0, 21, std::string("S") + sn);
    }
    for (x = 30; y < 1100; y += 5, t += 1000) b.fix(t, sn, x, y, 0, 9.7, std::string("S") + sn);
    for (; y > -100; y -= 5, t += 1000) b.fix(t, sn, 10, y, 180, 9.7, std::string("S") + sn);
  }
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto r = buildRace(in);
  for (const auto& [sn, rank] : {std::pair{"7", 1}, std::pair{"8", 2}, std::pair{"6", 3}}) {
    ASSERT_TRUE(std::isfinite(find(r, sn)->finishTs)) << sn;
    EXPECT_FALSE(find(r, sn)->isDNF) << sn;
    EXPECT_EQ(find(r, sn)->finishRank, rank) << sn;
  }
  EXPECT_GT(find(r, "6")->totalDistMeters, 1.5 * find(r, "7")->totalDistMeters);
}

// An early starter that never comes back is flagged to its last fix, so the ladder sees it in no leg, yet its rows
// give it a finish. Its leg rows time nothing (not one leg 1 from the gun to its finish) and it leads no leg.
TEST(RaceResults, EarlyStarterThatNeverReturnsTimesNoLeg) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 900000);
  addBoat(b, "7", 30, 20);
  addBoat(b, "8", 30);
  double last = 0;
  for (auto& r : b.rows())
    if (r.sn == "8") {
      r.status = 1;
      last = r.ts;
    }
  for (auto& r : b.rows())
    if (r.sn == "8" && r.ts > last - 40000) r.stage = "finishing";
  for (int i = 1; i <= 20; ++i) {
    const auto p = testing::at(10, -100 - i * 5.0);
    b.rows().push_back({last + i * 1000.0, "8", p.lat, p.lon, 9.7, 180, "S8", "finished", "", 1});
  }
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto r = buildRace(in);
  const Track* ocs = find(r, "8");
  const Track* boat = find(r, "7");
  ASSERT_TRUE(ocs->isOCS);
  ASSERT_TRUE(std::isfinite(ocs->finishTs));
  ASSERT_TRUE(std::isfinite(boat->finishTs));
  EXPECT_TRUE(std::isnan(firstAtLeg(*ocs, 1)) || firstAtLeg(*ocs, 1) >= ocs->finishTs);
  ASSERT_FALSE(ocs->legDebrief.empty());
  for (const auto& row : ocs->legDebrief) {
    EXPECT_EQ(row.time, "-") << row.leg;
    EXPECT_EQ(row.delta, "-") << row.leg;
  }
  for (const auto& row : boat->legDebrief) {
    EXPECT_EQ(row.delta, "Leader") << row.leg;
    EXPECT_NE(row.time, "-") << row.leg;
  }
}

TEST(RaceResults, MilestonesNameTheFirstBoatPastEachMark) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 900000);
  addBoat(b, "7", 30);
  addBoat(b, "8", 30, 5);
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  in.raceStarts = {kGun + 1000, kGun - 5000};
  const auto r = buildRace(in);
  std::vector<std::string> names;
  for (const auto& m : r.milestones) names.push_back(m.name);
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names[0], "Pre-Start (-2:00)");
  EXPECT_EQ(names[1], "Start Gun (0:00)");
  EXPECT_EQ(names[2], "⛵ Race 1 start");
  EXPECT_EQ(r.milestones[2].ts, kGun - 5000);
  EXPECT_EQ(names.back().rfind("1st Boat Finish (+", 0), 0u);
}

TEST(RaceResults, FrozenCourseAutoAndVerified) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 1800000);
  // The top mark drifts 100 m east from 10 minutes after the gun.
  for (auto& row : b.rows())
    if (row.sn == "1003" && row.ts >= kGun + 600000) {
      const auto p = testing::at(100, 1000);
      row.lat = p.lat;
      row.lon = p.lon;
    }
  addBoat(b, "7", 30);
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  const auto automatic = buildRace(in);
  auto frozenAt = [](const RaceBuildResult& r, const std::string& key) -> const FrozenPosition* {
    for (const auto& f : r.frozenCoursePositions)
      if (f.key == key) return &f;
    return nullptr;
  };
  ASSERT_NE(frozenAt(automatic, "top"), nullptr);
  EXPECT_NEAR(frozenAt(automatic, "top")->lon, testing::at(100, 1000).lon, 1e-9);
  EXPECT_NE(frozenAt(automatic, "rc"), nullptr);
  EXPECT_EQ(automatic.courseRecordPositions.size(), 3u);
  EXPECT_TRUE(logged(automatic, "🧊 Anchored course positions: pin, rc, top"));

  CourseRecord verified;
  verified.source = "verified";
  const auto saved = testing::at(-300, 900);
  verified.positions = {{"1003", saved.lat, saved.lon, std::string("top"), std::string("Top Mark")}};
  in.courseRecord = verified;
  const auto kept = buildRace(in);
  ASSERT_NE(frozenAt(kept, "top"), nullptr);
  EXPECT_NEAR(frozenAt(kept, "top")->lat, saved.lat, 1e-12);
  EXPECT_TRUE(kept.courseRecordPositions.empty());
}

TEST(RaceResults, CoverageCountsPausesOverTwentySecondsAsGaps) {
  struct Case {
    double pauseS;
    double pct;
    double longest;
  };
  const Case cases[] = {{25, 26, 25}, {20, 100, 0}};  // 9 s of one-second steps plus one pause
  for (const auto& c : cases) {
    RowsBuilder b;
    double t = kGun;
    for (int i = 0; i < 10; ++i, t += 1000) b.fix(t, "7", 0, i * 2.0);
    t += (c.pauseS - 1) * 1000;
    b.fix(t, "7", 0, 30);
    const auto r = buildRace(baseInput(b));
    EXPECT_EQ(find(r, "7")->coveragePct, c.pct) << c.pauseS;
    EXPECT_EQ(find(r, "7")->longestGapSec, c.longest) << c.pauseS;
  }
}

}  // namespace
}  // namespace selvane::playback

namespace selvane::playback {
namespace {

TEST(RaceResults, CoverageCountsSilenceAtEitherEndOfTheRace) {
  struct Case {
    const char* name;
    double fromS, toS;  // the boat's fixes, once a second, in seconds after the gun
    std::optional<SessionWindow> window;
    double pct, longest;
  };
  // The race is recorded for an hour after the gun (a mark reports to the end).
  const Case cases[] = {
      {"tracker dead from minute 10", 0, 600, std::nullopt, 17, 3000},
      {"tracker on from minute 5", 300, 3600, std::nullopt, 92, 300},
      {"silent for the last 20 s only", 0, 3580, std::nullopt, 100, 0},
      {"seen all race", 0, 3600, std::nullopt, 100, 0},
      // Only the session window counts: minutes 5 to 30, of which 5 to 10 were seen.
      {"dead from minute 10, window to minute 30", 0, 600, SessionWindow{kGun + 300000, kGun + 1800000}, 20, 1200},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    for (double t = kGun - 60000; t <= kGun + 3600000; t += 60000) b.fix(t, "1001", -100, 0, 0, 0, "", "", 0, "mark");
    for (double s = c.fromS; s <= c.toS; ++s) b.fix(kGun + s * 1000, "7", 0, s, 0, 9.7, "S7");
    auto in = baseInput(sortedByTime(b));
    in.sessionWindow = c.window;
    const auto r = buildRace(in);
    const Track* boat = find(r, "7");
    ASSERT_NE(boat, nullptr) << c.name;
    EXPECT_EQ(boat->coveragePct, c.pct) << c.name;
    EXPECT_EQ(boat->longestGapSec, c.longest) << c.name;
  }
}

TEST(RaceResults, CourseLetterWalksEveryBoatAndGivesWalkWindows) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 900000);
  addBoat(b, "7", 30);
  addBoat(b, "8", 30, 10);
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  in.courseLetter = "L";
  const auto r = buildRace(in);
  EXPECT_TRUE(logged(r, "🔺 Trapezoid (course L): Mark 1 → Mark 1")) << allLogs(r);
  EXPECT_TRUE(logged(r, "🔺 Walked 2 boats — 2 boats reached mark 2."));
  ASSERT_EQ(r.courseWalkCourse.size(), 2u);
  const Track* t = find(r, "7");
  ASSERT_TRUE(t->courseWalk.has_value());
  ASSERT_GE(t->legCount, 2);
  EXPECT_TRUE(t->legWindows[0].fromWalk);
  EXPECT_EQ(t->legWindows[0].name, "Start → Mark 1");
  EXPECT_EQ(t->legWindows.back().name, "Mark 1 → Finish");
  EXPECT_EQ(t->legWindows.back().end, t->finishTs);

  in.courseLetter = "Q";
  EXPECT_TRUE(logged(buildRace(in), "Course \"Q\" is not one the app knows — ignoring it."));
}

}  // namespace
}  // namespace selvane::playback

namespace selvane::playback {
namespace {

TEST(RaceBuildSchema, SavedRoleContradictingTheSchemaIsDropped) {
  RowsBuilder b;
  b.fix(kGun, "1", 0, 0);
  b.fix(kGun, "2", 0, 0);
  auto in = baseInput(b);
  in.hasCourse = true;
  in.schemaMarks = {{"1", "start_line", 0}, {"2", "start_line", 1}};
  in.roleMap = {{"1", "top", "Windward"}, {"2", "finish_a", std::nullopt}};
  const auto r = buildRace(in);
  std::vector<EffectKind> kinds;
  for (const auto& e : r.effects)
    if (e.kind == EffectKind::RemoveRole || e.kind == EffectKind::ClearRoleFromAllRaces ||
        e.kind == EffectKind::SaveRoles)
      kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<EffectKind>{EffectKind::RemoveRole, EffectKind::ClearRoleFromAllRaces,
                                            EffectKind::SaveRoles}));
  EXPECT_TRUE(logged(r, "🚫 Saved role(s) that contradict this event's own course schema — dropped: sn 1 was saved "
                        "as \"top\", but DoroZuded calls it start_line (only pin, rc make sense there). Name them "
                        "again if the committee really did use them that way."))
      << allLogs(r);
}

}  // namespace
}  // namespace selvane::playback

namespace selvane::playback {
namespace {

// Three boats round the top mark 1003; a save from before fleets were stored apart also holds a top mark by hand on
// this course and another fleet's offset mark 3 km east of it.
struct LegacySave {
  RaceBuildInput in;
  static LegacySave make() {
    RowsBuilder b;
    addCourse(b, kGun - 300000, kGun + 900000);
    addBoat(b, "7", 30);
    addBoat(b, "8", 30, 10);
    addBoat(b, "9", 30, 20);
    LegacySave s{baseInput(sortedByTime(b))};
    labelCourse(s.in);
    const auto top = testing::at(0, 1000), away = testing::at(3000, 1000);
    s.in.markPosOverrides = {{"manual_top", top.lat, top.lon, std::nullopt, std::string("top")},
                             {"manual_offset", away.lat, away.lon, std::nullopt, std::string("offset")}};
    return s;
  }
};

std::vector<std::string> keysOf(const std::vector<MarkPosOverride>& v) {
  std::vector<std::string> k;
  for (const auto& o : v) k.push_back(o.key);
  return k;
}

TEST(RaceBuildLegacySave, PositionsAnotherFleetNeverSailedNearAreDroppedBeforeUse) {
  struct Case {
    const char* name;
    bool fromLegacyOverrides;
    bool fromLegacyCourse;
    bool dropped;
  };
  const Case cases[] = {
      {"overrides from the key without division", true, false, true},
      {"course record from the legacy course key", false, true, true},
      {"this fleet's own save", false, false, false},
  };
  for (const auto& c : cases) {
    auto s = LegacySave::make();
    s.in.overridesFromLegacyKey = c.fromLegacyOverrides;
    s.in.courseFromLegacyKey = c.fromLegacyCourse;
    const auto r = buildRace(s.in);
    std::vector<std::string> record;
    for (const auto& p : r.courseRecordPositions) record.push_back(p.key);
    const bool inRecord = std::find(record.begin(), record.end(), "manual_offset") != record.end();
    if (c.dropped) {
      EXPECT_EQ(r.screenedAwayKeys, (std::vector<std::string>{"manual_offset"})) << c.name;
      EXPECT_EQ(keysOf(r.markPosOverrides), (std::vector<std::string>{"manual_top"})) << c.name;
      EXPECT_EQ(find(r, "manual_offset"), nullptr) << c.name;
      EXPECT_FALSE(inRecord) << c.name;
      EXPECT_TRUE(logged(r, "🚫 1 saved mark position(s) from before fleets were separated are not on this fleet's "
                            "course, and were discarded: manual_offset — nearest boat came "))
          << c.name << "\n" << allLogs(r);
      EXPECT_TRUE(std::any_of(r.effects.begin(), r.effects.end(), [](const Effect& e) {
        return e.kind == EffectKind::State && e.text == "markPosOverrides";
      })) << c.name;
    } else {
      EXPECT_TRUE(r.screenedAwayKeys.empty()) << c.name;
      EXPECT_EQ(keysOf(r.markPosOverrides), (std::vector<std::string>{"manual_top", "manual_offset"})) << c.name;
      EXPECT_NE(find(r, "manual_offset"), nullptr) << c.name;
      EXPECT_TRUE(inRecord) << c.name;
      EXPECT_FALSE(logged(r, "Pre-fleet")) << c.name;
    }
    ASSERT_NE(find(r, "manual_top"), nullptr) << c.name;
  }
}

TEST(RaceBuildLegacySave, ScreenedRolesStayOutOfTheVerifiedFrozenCourse) {
  auto s = LegacySave::make();
  s.in.markPosOverrides.clear();
  const auto top = testing::at(0, 1000), away = testing::at(3000, 1000);
  CourseRecord verified;
  verified.source = "verified";
  verified.positions = {{"1003", top.lat, top.lon, std::string("top"), std::string("Top Mark")},
                        {"4711", away.lat, away.lon, std::string("offset"), std::string("Offset Mark")}};
  s.in.courseRecord = verified;
  s.in.courseFromLegacyKey = true;
  const auto r = buildRace(s.in);
  EXPECT_EQ(r.screenedAwayKeys, (std::vector<std::string>{"4711", "offset"}));
  std::vector<std::string> frozen;
  for (const auto& f : r.frozenCoursePositions) frozen.push_back(f.key);
  EXPECT_NE(std::find(frozen.begin(), frozen.end(), "top"), frozen.end());
  EXPECT_EQ(std::find(frozen.begin(), frozen.end(), "offset"), frozen.end());
  EXPECT_EQ(std::find(frozen.begin(), frozen.end(), "4711"), frozen.end());
}

TEST(RaceBuildLegacySave, TooFewBoatsLeaveTheSaveAsItIs) {
  const auto s = LegacySave::make();
  RowsBuilder b;
  addCourse(b, kGun - 300000, kGun + 900000);
  addBoat(b, "7", 30);
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  in.markPosOverrides = s.in.markPosOverrides;
  in.overridesFromLegacyKey = true;
  const auto r = buildRace(in);
  EXPECT_TRUE(r.screenedAwayKeys.empty());
  EXPECT_EQ(keysOf(r.markPosOverrides), (std::vector<std::string>{"manual_top", "manual_offset"}));
  EXPECT_TRUE(logged(r, "ℹ️ Pre-fleet positions left as they are — ")) << allLogs(r);
}

TEST(RaceBuildMilestones, DeviceSessionsStartWithTheRecordingNotAGun) {
  struct Case {
    const char* name;
    bool deviceSession;
    bool window;
    std::vector<std::string> first;
  };
  const Case cases[] = {
      {"an event", false, false, {"Pre-Start (-2:00)", "Start Gun (0:00)"}},
      {"device sessions", true, false, {"Vakaros on"}},
      {"device sessions with a session window", true, true, {"Session start", "Session end"}},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    addBoat(b, "7", 30);
    auto in = baseInput(b);
    in.deviceSession = c.deviceSession;
    if (c.window) in.sessionWindow = SessionWindow{kGun + 60000, kGun + 300000};
    const auto r = buildRace(in);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.first.size() && i < r.milestones.size(); ++i)
      names.push_back(r.milestones[i].name);
    EXPECT_EQ(names, c.first) << c.name;
    if (c.window) {
      EXPECT_EQ(r.gunTs, kGun + 60000) << c.name;
      EXPECT_EQ(r.milestones[0].kind, "") << c.name;
    } else if (c.deviceSession) {
      EXPECT_EQ(r.milestones[0].ts, r.minTs) << c.name;
    }
  }
}

TEST(RaceBuildZones, TheFleetsOwnScanIsHandedBack) {
  auto s = LegacySave::make();
  s.in.markPosOverrides.clear();
  const auto r = buildRace(s.in);
  ASSERT_TRUE(r.roundingZones.has_value());
  EXPECT_EQ(r.roundingZones->fleetSize, 3);
  ASSERT_FALSE(r.roundingZones->zones.empty()) << allLogs(r);
  EXPECT_TRUE(logged(r, "🎯 The fleet turned in " + std::to_string(r.roundingZones->zones.size()) + " place(s)"));
}

}  // namespace
}  // namespace selvane::playback
