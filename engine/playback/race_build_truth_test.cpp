// The race build against generated regattas with their ground truth: the gun, early starters, the first rounding of
// the windward mark and the finishes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/playback/race_build.h"
#include "engine/testing/regatta_input.h"

namespace selvane::playback {
namespace {

const Track* trackOf(const RaceBuildResult& r, std::uint64_t sn) {
  const std::string id = std::to_string(sn);
  for (const auto& t : r.tracks)
    if (t.id == id) return &t;
  return nullptr;
}

double firstAtOrAbove(const Track& t, double leg) {
  for (std::size_t i = 0; i < t.fixes.size(); ++i)
    if (t.fixes.leg[i] >= leg) return t.fixes.ts[i];
  return NAN;
}

struct Truth {
  const char* preset;
  std::uint64_t seed;
};

class RaceBuildTruth : public ::testing::TestWithParam<Truth> {};

TEST_P(RaceBuildTruth, GunEarlyStartersRoundingsAndFinishes) {
  regatta::Options o;
  ASSERT_TRUE(regatta::applyPreset(GetParam().preset, o));
  o.seed = GetParam().seed;
  const regatta::Event ev = regatta::generate(o);
  const regatta::TruthRace& race = ev.races.at(0);
  const RaceBuildResult r = buildRace(testing::regattaRaceInput(ev, 0));
  ASSERT_TRUE(r.ok);
  // The racing stage turns on each boat's first fix after the gun: the summary's start stands.
  ASSERT_TRUE(race.stageGunTs);
  EXPECT_GT(*race.stageGunTs, race.gunTs);
  EXPECT_EQ(r.gunTs, static_cast<double>(race.gunTs));

  int finishers = 0, finishMatched = 0, roundingsMatched = 0, boats = 0;
  for (const auto& b : race.boats) {
    const Track* t = trackOf(r, b.sn);
    if (!t) continue;
    ++boats;
    EXPECT_EQ(t->isOCS, b.overEarly) << b.sail;
    // The windward mark: the ladder leaves state 1 a few fixes after the closest approach.
    for (const auto& rd : b.roundings) {
      if (rd.role != "top" || rd.legIndex != 1) continue;
      const double left = firstAtOrAbove(*t, 1.5);
      if (std::isfinite(left) && std::fabs(left - static_cast<double>(rd.ts)) <= 30000) ++roundingsMatched;
    }
    if (b.finishTs && !b.retired) {
      ++finishers;
      if (std::isfinite(t->finishTs) && std::fabs(t->finishTs - static_cast<double>(*b.finishTs)) <= 5000)
        ++finishMatched;
    }
  }
  ASSERT_GT(boats, 0);
  bool zones = false;
  for (const auto& e : r.effects) zones = zones || e.text.rfind("🎯 The fleet turned in ", 0) == 0;
  EXPECT_TRUE(zones);
  // Heuristic ladders miss a boat now and then (a 120 m rounding, a gap across a mark); the fleet must not.
  EXPECT_GE(roundingsMatched, boats * 8 / 10) << roundingsMatched << " of " << boats;
  EXPECT_GE(finishMatched, finishers * 8 / 10) << finishMatched << " of " << finishers;
}

INSTANTIATE_TEST_SUITE_P(Presets, RaceBuildTruth, ::testing::Values(Truth{"S", 1}, Truth{"S", 7}));

}  // namespace
}  // namespace selvane::playback
