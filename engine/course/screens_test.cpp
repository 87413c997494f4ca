/*
 * Checks two filters over saved course data: one drops positions the fleet did not pass near, the
 * other drops roles the course definition contradicts. Position tests lay out tracks in metres
 * around a reference point and compare what is kept, what is dropped and the explanation. Role
 * tests run a table of cases in order against the two result lists. Both filters also get input
 * they cannot judge, where they must report themselves as unchecked and keep everything.
 */
#include "engine/course/screens.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/testing/tracks.h"

namespace selvane::course {
namespace {

using selvane::testing::at;
using selvane::testing::kNaN;
using selvane::testing::TestTrack;

// Boats sailing east along the reference latitude, over lengthM, one fix every 10 m.
std::vector<TestTrack> eastboundFleet(int boats, double lengthM) {
  std::vector<TestTrack> fleet(boats);
  // Times are in milliseconds, so this is 10 m every 1000 ms. The end is included: 2000 m gives
  // 201 fixes and an extent of the full length.
  for (auto& t : fleet) {
    for (double e = 0; e <= lengthM; e += 10) t.addAt(e * 100, 0, e);
  }
  return fleet;
}
// The views point into the tracks, so the fleet has to outlive them; callers keep it in a named
// variable for that.
std::vector<FixColumns> views(const std::vector<TestTrack>& fleet) {
  std::vector<FixColumns> v;
  for (const auto& t : fleet) v.push_back(t.view());
  return v;
}
SavedPosition saved(std::string key, double northM, double eastM, std::optional<std::string> role = "top") {
  const auto p = at(northM, eastM);
  return {std::move(key), p.lat, p.lon, std::move(role)};
}

TEST(ScreenPositions, DropsPositionsTheFleetDidNotSailNear) {
  const auto fleet = eastboundFleet(5, 2000);
  const auto v = views(fleet);
  EXPECT_NEAR(fleetExtentMeters(v), 2000, 0.5);
  // Tolerance is 6% of 2000 m, so 120 m: 119 m north of the track stays and 121.2 m goes. The
  // entry without coordinates ends up in neither list, which is why four positions give one kept
  // and two dropped.
  const std::vector<SavedPosition> positions{
      saved("101", 119, 1000),
      saved("102", 121.2, 1000),
      saved("manual_top", -400, 500, std::nullopt),
      {"103", kNaN, kNaN, "wing"},
  };
  const PositionScreen s = screenPositions(positions, v);
  EXPECT_TRUE(s.checked);
  EXPECT_EQ(s.toleranceM, 120);
  EXPECT_EQ(s.scaleM, 2000);
  ASSERT_EQ(s.kept.size(), 1u);
  EXPECT_EQ(s.kept[0].key, "101");
  ASSERT_EQ(s.dropped.size(), 2u);
  EXPECT_EQ(s.dropped[0].key, "102");
  EXPECT_EQ(s.dropped[0].role, "top");
  EXPECT_EQ(s.dropped[0].approachM, 121);
  EXPECT_EQ(s.dropped[1].key, "manual_top");
  EXPECT_FALSE(s.dropped[1].role);
  EXPECT_EQ(s.dropped[1].approachM, 400);
  EXPECT_EQ(s.why, "a mark of this course has boats passing within 120 m (6% of the 2000 m course, floor 80 m)");
}

TEST(ScreenPositions, ToleranceHasAFloorAndOptionsChangeIt) {
  const auto fleet = eastboundFleet(5, 1000);
  const auto v = views(fleet);
  // 6% of 1000 m is only 60 m, so the 80 m floor decides: 79 m passes, 85 m does not.
  const std::vector<SavedPosition> positions{saved("a", 79, 500), saved("b", 85, 500)};
  PositionScreen s = screenPositions(positions, v);
  EXPECT_EQ(s.toleranceM, 80);
  EXPECT_EQ(s.kept.size(), 1u);
  EXPECT_EQ(s.why, "a mark of this course has boats passing within 80 m (6% of the 1000 m course, floor 80 m)");
  ScreenOptions o;
  o.floorM = 90.5;
  s = screenPositions(positions, v, o);
  EXPECT_EQ(s.kept.size(), 2u);
  EXPECT_EQ(s.toleranceM, 91);
  EXPECT_EQ(s.why, "a mark of this course has boats passing within 91 m (6% of the 1000 m course, floor 90.5 m)");
}

TEST(ScreenPositions, ScalesByThePositionsWhenNoFixHasAPosition) {
  std::vector<TestTrack> fleet(4);
  for (auto& t : fleet) t.add(0, {kNaN, kNaN}).add(1, {kNaN, 5.0});
  const auto v = views(fleet);
  EXPECT_EQ(fleetExtentMeters(v), 0);
  // With no extent from the fleet, the 3000 m between a and b sets the scale, and 6% of it is 180
  // m.
  const std::vector<SavedPosition> positions{saved("a", 0, 0), saved("b", 0, 3000), saved("c", 1000, 1000)};
  const PositionScreen s = screenPositions(positions, v);
  EXPECT_TRUE(s.checked);
  EXPECT_EQ(s.scaleM, 3000);
  EXPECT_EQ(s.toleranceM, 180);
  EXPECT_EQ(s.kept.size(), 3u);  // no boat gives a value: nothing to hold against them
}

TEST(ScreenPositions, DoesNotRunWithoutEnoughTracksOrCandidates) {
  auto fleet = eastboundFleet(2, 2000);
  fleet.emplace_back();  // an empty list is no boat
  const auto v = views(fleet);
  // An unchecked screen hands everything back, even the entry without coordinates that a completed
  // screen leaves out of both lists.
  const std::vector<SavedPosition> positions{saved("a", 900, 0), {"b", kNaN, kNaN, std::nullopt}};
  PositionScreen s = screenPositions(positions, v);
  EXPECT_FALSE(s.checked);
  EXPECT_EQ(s.why, "only 2 boat track(s) — too few to ask the fleet");
  EXPECT_EQ(s.kept.size(), 2u);
  EXPECT_TRUE(s.dropped.empty());
  EXPECT_NEAR(s.toleranceM, 0.06 * 2000, 0.5);  // as computed, not rounded

  const auto five = eastboundFleet(5, 500);
  const auto v5 = views(five);
  const std::vector<SavedPosition> none{{"b", kNaN, kNaN, std::nullopt}};
  s = screenPositions(none, v5);
  EXPECT_FALSE(s.checked);
  EXPECT_EQ(s.why, "nothing to screen");
  EXPECT_EQ(s.kept.size(), 1u);
}

TEST(MedianClosestApproach, TakesTheUpperMedianOverBoats) {
  std::vector<TestTrack> fleet(4);
  const double offsets[] = {10, 40, 20, 30};
  // Sorted distances are 10, 20, 30 and 40 m; the upper of the two middle ones is 30.
  for (int b = 0; b < 4; ++b) fleet[b].addAt(0, offsets[b], 0);
  fleet.emplace_back();  // no fixes: no value
  const auto v = views(fleet);
  const auto m = medianClosestApproach(at(0, 0).lat, at(0, 0).lon, v);
  ASSERT_TRUE(m);
  EXPECT_NEAR(*m, 30, 0.01);
  EXPECT_FALSE(medianClosestApproach(kNaN, 0, v));
  // Only every 5th fix is measured.
  TestTrack t;
  // Fixes 0 and 5 are measured at 500 m. Fix 3 lies right on the point but falls between them, so
  // it must not lower the result.
  for (int i = 0; i < 6; ++i) t.addAt(i, i == 3 ? 0 : 500, 0);
  const std::vector<FixColumns> one{t.view()};
  EXPECT_NEAR(*medianClosestApproach(at(0, 0).lat, at(0, 0).lon, one), 500, 0.01);
}

TEST(CheckRolesAgainstSchema, DropsOnlyRolesTheCourseDefinitionContradicts) {
  // Id 16 has a type that restricts nothing here and id 17 an empty type, so "top" stays on both.
  const std::vector<SchemaMark> marks{
      {"11", "start_line"}, {"12", "finish_line"}, {"13", "gate_zone"},  {"14", "port_rounding_zone"},
      {"15", "repeater"},   {"16", "weather_buoy"}, {std::nullopt, "gate_zone"}, {"17", ""},
      {"18", "gate_zone"},  {"18", "port_rounding_zone"},
  };
  // Each row is a saved role and whether it survives. finish_a stays on a start_line although the
  // allowed list checked below names just pin and rc, so more than the listed names is accepted.
  const struct {
    const char* sn;
    const char* role;
    bool kept;
  } cases[] = {
      {"11", "finish_a", true},  {"11", "rc", true},       {"11", "top", false},    {"12", "rc", true},
      {"12", "pin", true},       {"13", "coach", false},   {"13", "mark3s", true},  {"13", "top", false},
      {"14", "wing2", true},     {"14", "left_gate", false}, {"15", "repeater", true}, {"15", "pin", false},
      {"16", "top", true},       {"17", "top", true},      {"99", "top", true},     {"manual_x", "pin", true},
      {"13", "", true},          {"13", "ignored", true},  {"13", "competitor", true}, {"13", "reference", true},
      {"18", "top", true},  // the later mark with the same id wins
  };
  std::vector<SavedRole> roles;
  for (const auto& c : cases) roles.push_back({c.sn, c.role});
  const RoleCheck check = checkRolesAgainstSchema(roles, marks);
  EXPECT_TRUE(check.checked);
  EXPECT_EQ(check.why, "a role that contradicts the event's own course schema is not a role, it is a mistake");
  // Both result lists must keep the input order, so one counter per list walks the table alongside
  // them. The size check comes before each index so that a short list fails instead of being read
  // past its end.
  std::size_t kept = 0, dropped = 0;
  for (const auto& c : cases) {
    if (c.kept) {
      ASSERT_LT(kept, check.kept.size());
      EXPECT_EQ(check.kept[kept].sn, c.sn);
      EXPECT_EQ(check.kept[kept++].role, c.role);
    } else {
      ASSERT_LT(dropped, check.dropped.size());
      EXPECT_EQ(check.dropped[dropped].sn, c.sn);
      EXPECT_EQ(check.dropped[dropped++].role, c.role);
    }
  }
  EXPECT_EQ(kept, check.kept.size());
  EXPECT_EQ(dropped, check.dropped.size());
  EXPECT_EQ(check.dropped[0].type, "start_line");
  EXPECT_EQ(check.dropped[0].allowed, (std::vector<std::string>{"pin", "rc"}));
  EXPECT_EQ(describeDroppedRoles(std::span(check.dropped).first(2)),
            "sn 11 was saved as \"top\", but DoroZuded calls it start_line (only pin, rc make sense there); sn 13 was "
            "saved as \"coach\", but DoroZuded calls it gate_zone (only left_gate, right_gate, mark3p, mark3s make "
            "sense there)");
  EXPECT_EQ(describeDroppedRoles({}), "");
}

TEST(CheckRolesAgainstSchema, KeepsEverythingWithoutACourseDefinition) {
  const std::vector<SavedRole> roles{{"11", "top"}, {"12", "nonsense"}};
  // One mark has an id without a type, the other a type without an id. Neither can restrict a
  // role, so this list must behave like the empty one.
  const std::vector<SchemaMark> untyped{{"11", ""}, {std::nullopt, "start_line"}};
  for (const auto& marks : {std::vector<SchemaMark>{}, untyped}) {
    const RoleCheck check = checkRolesAgainstSchema(roles, marks);
    EXPECT_FALSE(check.checked);
    EXPECT_EQ(check.kept.size(), 2u);
    EXPECT_TRUE(check.dropped.empty());
    EXPECT_EQ(check.why, "no course schema for this division — nothing to check against");
  }
}

}  // namespace
}  // namespace selvane::course
