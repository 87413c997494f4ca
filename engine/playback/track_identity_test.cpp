/*
 * Runs small hand-made races through buildRace and checks the resulting tracks and effects, so
 * openTrack is tested together with the steps that feed it labels, overrides and device facts.
 * Devices sit at one point in each race, leaving identity to depend on role, sail, speed and hand
 * input.
 */
#include "engine/playback/track_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

// Each device takes a different path through the unlabelled branch. Devices 12 and 13 have the
// same row, 0.1 kn and no sail, so the override alone explains why 13 survives.
TEST(TrackIdentity, WhichDevicesGetTracks) {
  RowsBuilder b;
  b.fix(kGun, "10", 0, 0, 0, 0, "", "racing", 0, "committee");  // a committee device from telemetry
  b.fix(kGun, "11", 0, 0, 0, 5, "TOV");                           // another fleet's boat
  b.fix(kGun, "12", 0, 0, 0, 0.1, "");                            // never moved, no sail
  b.fix(kGun, "13", 0, 0, 0, 0.1, "");                            // never moved, but overridden by hand
  b.fix(kGun, "14", 0, 0, 0, 5, "Coach Anna");
  b.fix(kGun, "15", 0, 0, 0, 5, " DEN 12 ");
  auto in = baseInput(b);
  // The override carries no name and no role; its presence is what keeps the device, which then
  // gets the default name "Boat 13".
  in.manualOverrides = {{"13", std::nullopt, std::nullopt, false}};
  const auto r = buildRace(in);
  const Track* committee = find(r, "10");
  ASSERT_NE(committee, nullptr);
  // A committee role from telemetry makes a mark, not a committee boat; isRC comes from a label,
  // an override or the role map.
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

// Device 21 takes its role from the map, 22 from an override keyed by id, and 23 has both a map
// entry and an override keyed by its sail "C". The override is looked up first, so 23 is hidden
// although the map calls it a top mark.
TEST(TrackIdentity, RoleMapAndManualOverrides) {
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
  // "Rescue" matches none of the name tests, so the green comes from isRC.
  EXPECT_EQ(t22->color, "#10b981");
  EXPECT_EQ(find(r, "23"), nullptr);  // hidden by its sail label
  // The first SetRole effect must be 22's: an override with a role is written back, while a role
  // read from the map is not.
  const auto setRole = std::find_if(r.effects.begin(), r.effects.end(),
                                    [](const Effect& e) { return e.kind == EffectKind::SetRole; });
  ASSERT_NE(setRole, r.effects.end());
  EXPECT_EQ(setRole->sn, "22");
  EXPECT_EQ(setRole->role, "rc");
  EXPECT_EQ(setRole->sail, "Rescue");
}

TEST(TrackIdentity, ColoursFromLabels) {
  // 1234 * 137.5 = 169675, and taking away 471 full turns of 360 leaves 115.
  EXPECT_EQ(getBoatColor("1234"), "hsl(115, 80%, 50%)");
  EXPECT_EQ(getBoatColor("3"), "hsl(52.5, 80%, 50%)");
  RowsBuilder b;
  const char* ids[] = {"1", "2", "3", "4", "5", "6"};
  for (auto id : ids) b.fix(kGun, id, 0, 0);
  auto in = baseInput(b);
  // Devices 1 to 5 get labels and 6 stays a competitor, so its colour comes from its id: 6 * 137.5
  // = 825, less 720, is 105.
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
  // "Buoy" fits no role by name, yet the device stays a mark with an empty role and the plain mark
  // colour.
  EXPECT_EQ(find(r, "5")->semanticRole, "");
  EXPECT_EQ(find(r, "6")->color, "hsl(105, 80%, 50%)");
}

}  // namespace
}  // namespace selvane::playback
