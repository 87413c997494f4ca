// Saved positions from before fleets were stored apart, screened against the race's own boats.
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

// Three boats round the top mark 1003; a save from before fleets were stored apart also holds a top mark by hand on
// this course and another fleet's offset mark 3 km east of it.
struct LegacySave {
  RaceBuildInput in;
  static LegacySave make() {
    LegacySave s{testing::threeBoatsRoundTheTopMark()};
    const auto top = testing::at(0, 1000), away = testing::at(3000, 1000);
    // Both placements carry a role and no label, and their order is part of what the tests
    // compare. The offset mark shares the top mark's northing and differs only by 3000 m of
    // easting.
    s.in.markPosOverrides = {{"manual_top", top.lat, top.lon, std::nullopt, std::string("top")},
                             {"manual_offset", away.lat, away.lon, std::nullopt, std::string("offset")}};
    return s;
  }
};

// Keeps the order of the placements, so a comparison with its result fails on a reordered list as
// well as on a missing or extra key.
std::vector<std::string> keysOf(const std::vector<MarkPosOverride>& v) {
  std::vector<std::string> k;
  for (const auto& o : v) k.push_back(o.key);
  return k;
}

TEST(LegacyScreen, PositionsAnotherFleetNeverSailedNearAreDroppedBeforeUse) {
  struct Case {
    const char* name;
    bool fromLegacyOverrides;
    bool fromLegacyCourse;
    bool dropped;
  };
  // Either flag alone is enough to start the screening, which returns early only when both are
  // false. The last row therefore keeps the same far-off offset mark that the first two lose.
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
      // Only the key is listed, although the placement has the role "offset": the screen takes
      // hand placements in without their role, so there is none to add beside the key.
      EXPECT_EQ(r.screenedAwayKeys, (std::vector<std::string>{"manual_offset"})) << c.name;
      EXPECT_EQ(keysOf(r.markPosOverrides), (std::vector<std::string>{"manual_top"})) << c.name;
      // Manual tracks are made from the overrides left after screening, so a dropped placement
      // must not appear as a track either.
      EXPECT_EQ(find(r, "manual_offset"), nullptr) << c.name;
      EXPECT_FALSE(inRecord) << c.name;
      // The expected text stops before the distance, so the check does not depend on the exact
      // metres to the nearest boat.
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
      // Both messages for a screening that drops nothing contain this word, so its absence shows
      // that the screen was skipped, not that the positions passed it.
      EXPECT_FALSE(logged(r, "Pre-fleet")) << c.name;
    }
    ASSERT_NE(find(r, "manual_top"), nullptr) << c.name;
  }
}

TEST(LegacyScreen, ScreenedRolesStayOutOfTheVerifiedFrozenCourse) {
  auto s = LegacySave::make();
  // Without hand placements, the positions to screen come from the course record alone.
  s.in.markPosOverrides.clear();
  const auto top = testing::at(0, 1000), away = testing::at(3000, 1000);
  CourseRecord verified;
  verified.source = "verified";
  verified.positions = {{"1003", top.lat, top.lon, std::string("top"), std::string("Top Mark")},
                        {"4711", away.lat, away.lon, std::string("offset"), std::string("Offset Mark")}};
  s.in.courseRecord = verified;
  s.in.courseFromLegacyKey = true;
  const auto r = buildRace(s.in);
  // One dropped position gives two entries here, its key and then its role, because positions from
  // a course record keep their role.
  EXPECT_EQ(r.screenedAwayKeys, (std::vector<std::string>{"4711", "offset"}));
  std::vector<std::string> frozen;
  for (const auto& f : r.frozenCoursePositions) frozen.push_back(f.key);
  EXPECT_NE(std::find(frozen.begin(), frozen.end(), "top"), frozen.end());
  // The frozen course lists the top mark under its role, so the offset mark is looked for under
  // its role and under its device key.
  EXPECT_EQ(std::find(frozen.begin(), frozen.end(), "offset"), frozen.end());
  EXPECT_EQ(std::find(frozen.begin(), frozen.end(), "4711"), frozen.end());
}

TEST(LegacyScreen, TooFewBoatsLeaveTheSaveAsItIs) {
  const auto s = LegacySave::make();
  RowsBuilder b;
  addCourse(b, kGun - 300000, kGun + 900000);
  // A single boat sails here. Mark and committee boat tracks are left out of the fleet the
  // positions are measured against, so the course's own tracks cannot make up the number.
  addBoat(b, "7", 30);
  auto in = baseInput(sortedByTime(b));
  labelCourse(in);
  in.markPosOverrides = s.in.markPosOverrides;
  in.overridesFromLegacyKey = true;
  const auto r = buildRace(in);
  EXPECT_TRUE(r.screenedAwayKeys.empty());
  // An unchecked verdict returns before anything is erased, so even the mark 3 km away stays.
  EXPECT_EQ(keysOf(r.markPosOverrides), (std::vector<std::string>{"manual_top", "manual_offset"}));
  EXPECT_TRUE(logged(r, "ℹ️ Pre-fleet positions left as they are — ")) << allLogs(r);
}

}  // namespace
}  // namespace selvane::playback
