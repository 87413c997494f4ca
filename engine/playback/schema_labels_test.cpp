/*
 * Runs whole race builds on devices with a single fix each and checks what the schema did to them.
 * The first test reads the labels from the finished tracks, the second the effects and the warning
 * left by a dropped role.
 */
#include "engine/playback/schema_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

TEST(SchemaLabels, LabelsByTypeAndIndex) {
  RowsBuilder b;
  for (const char* id : {"1", "2", "3", "4", "5", "6", "7"}) b.fix(kGun, id, 0, 0);
  auto in = baseInput(b);
  in.hasCourse = true;
  // Device 2 ends both the start and the finish line, while device 7 is a finish end only, so the
  // two show both outcomes for finish index 1.
  in.schemaMarks = {{"1", "start_line", 0},  {"2", "start_line", 1},  {"3", "gate_zone", 0},
                    {"4", "gate_zone", 1},   {"5", "finish_line", 0}, {"2", "finish_line", 1},
                    {"6", "repeater", 0},    {"7", "finish_line", 1}};
  const auto r = buildRace(in);
  EXPECT_EQ(find(r, "1")->sailNum, "Pin end");
  EXPECT_EQ(find(r, "1")->semanticRole, "pin");
  EXPECT_EQ(find(r, "2")->sailNum, "Race Committee");  // a finish end does not relabel a start-line device
  EXPECT_TRUE(find(r, "2")->isRC);
  // No number follows the name here, with a single gate in the schema.
  EXPECT_EQ(find(r, "3")->sailNum, "Left Gate");
  EXPECT_EQ(find(r, "4")->semanticRole, "right_gate");
  EXPECT_EQ(find(r, "5")->semanticRole, "finish_a");
  EXPECT_EQ(find(r, "6")->sailNum, "GPS extension (ignore)");
  EXPECT_EQ(find(r, "7")->sailNum, "Finish RC");
  EXPECT_EQ(find(r, "7")->semanticRole, "finish_b");
  EXPECT_TRUE(logged(r, "🏁 Course Resolution Summary: Pin end (sn 1, schema), Race Committee (sn 2, schema)"));
}

TEST(SchemaLabels, SavedRoleContradictingTheSchemaIsDropped) {
  RowsBuilder b;
  b.fix(kGun, "1", 0, 0);
  b.fix(kGun, "2", 0, 0);
  auto in = baseInput(b);
  in.hasCourse = true;
  in.schemaMarks = {{"1", "start_line", 0}, {"2", "start_line", 1}};
  // Only device 1 is expected to lose its role: "top" does not fit a start line, while "finish_a"
  // on device 2 brings no effects.
  in.roleMap = {{"1", "top", "Windward"}, {"2", "finish_a", std::nullopt}};
  const auto r = buildRace(in);
  // Other effects, such as log lines, are left out so that the order of these three can be
  // compared exactly.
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
