/*
 * Checks how hand placements become mark tracks: where role and label come from, which placements
 * are skipped, and which times the two fixes get.
 */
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

TEST(ManualMarks, RoleFromKeyAndRecord) {
  RowsBuilder b;
  b.fix(kGun, "7", 0, 0);
  auto in = baseInput(b);
  const auto p = testing::at(0, 500);
  in.markPosOverrides = {{"manual_top2", p.lat, p.lon, std::nullopt, std::nullopt},
                         {"manual_reference", p.lat, p.lon, std::nullopt, std::nullopt},
                         {"manual_x", p.lat, p.lon, std::nullopt, "offset"},
                         {"manual_nowhere", NAN, NAN, std::nullopt, std::nullopt}};
  const auto r = buildRace(in);
  // The key also contains "top", so this holds only because the longer "top2" is tried first.
  EXPECT_EQ(find(r, "manual_top2")->semanticRole, "top2");
  EXPECT_EQ(find(r, "manual_top2")->sailNum, "Mark manual_top2");
  EXPECT_EQ(find(r, "manual_reference")->semanticRole, "mark");
  EXPECT_EQ(find(r, "manual_x")->sailNum, "Offset Mark");
  // A placement with a NaN position is skipped before any track is made.
  EXPECT_EQ(find(r, "manual_nowhere"), nullptr);
  const auto& f = find(r, "manual_top2")->fixes;
  ASSERT_EQ(f.size(), 2u);
  // The only telemetry fix is at kGun, so first and last time coincide and both fixes carry it.
  EXPECT_EQ(f.ts[0], kGun);
  EXPECT_EQ(f.ts[1], kGun);
}

}  // namespace
}  // namespace selvane::playback
