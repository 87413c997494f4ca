#include "engine/playback/race_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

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

TEST(RaceResults, DeviceSessionsStartWithTheRecordingNotAGun) {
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

}  // namespace
}  // namespace selvane::playback
