// The fleet's own rounding zones in the race build, on a generated race: the scan takes each competitor from the gun
// to its finish, and names the mark devices the fleet never rounded, never the marks it sailed round.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/playback/race_build.h"
#include "engine/testing/race_build_kit.h"
#include "engine/testing/regatta_input.h"

namespace selvane::playback {
namespace {

TEST(ZoneScanStep, ScansTheRacingFleetAndNamesOnlyTheMarksItNeverRounded) {
  regatta::Options o;
  ASSERT_TRUE(regatta::applyCell("L2/keelboat/1hz", o));
  o.seed = 1;
  o.boats = 10;
  const regatta::Event ev = regatta::generate(o);
  const regatta::TruthRace& race = ev.races.at(0);
  const RaceBuildResult r = buildRace(testing::regattaRaceInput(ev, 0));
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.roundingZones);
  const auto& scan = *r.roundingZones;
  int competitors = 0;
  double latestEnd = 0;
  for (const auto& t : r.tracks) {
    if (t.isMark || t.isRC) continue;
    ++competitors;
    const double end = std::isfinite(t.finishTs) ? t.finishTs : t.finishedTs;
    if (std::isfinite(end) && end > latestEnd) latestEnd = end;
  }
  EXPECT_EQ(scan.fleetSize, competitors);
  // Its two marks (the top mark and the leeward gate) and nothing from the drift after the finish.
  ASSERT_TRUE(scan.visits);
  EXPECT_GE(scan.zones.size(), 2u);
  for (const auto& v : *scan.visits) {
    EXPECT_GE(v.ts, r.gunTs);
    EXPECT_LE(v.ts, latestEnd);
  }
  std::string never;
  for (const auto& e : r.effects)
    if (e.text.rfind("🎯 Never rounded by the fleet", 0) == 0) never = e.text;
  int repeaters = 0;
  for (const auto& m : race.marks) {
    repeaters += m.role == "repeater";
    const std::string sn = "sn " + std::to_string(m.sn) + " ";
    SCOPED_TRACE(m.label);
    const bool named = never.find(sn) != std::string::npos;
    if (m.role == "repeater") {
      EXPECT_TRUE(named) << never;
    } else if (m.role == "top" || m.role == "left_gate" || m.role == "right_gate") {
      EXPECT_FALSE(named) << never;
    }
  }
  EXPECT_GT(repeaters, 0);
}

// A small hand-made race from the race-build kit.
using namespace selvane::testing;

TEST(ZoneScanStep, TheFleetsOwnScanIsHandedBack) {
  const auto r = buildRace(threeBoatsRoundTheTopMark());
  ASSERT_TRUE(r.roundingZones.has_value());
  EXPECT_EQ(r.roundingZones->fleetSize, 3);
  ASSERT_FALSE(r.roundingZones->zones.empty()) << allLogs(r);
  EXPECT_TRUE(logged(r, "🎯 The fleet turned in " + std::to_string(r.roundingZones->zones.size()) + " place(s)"));
}

}  // namespace
}  // namespace selvane::playback
