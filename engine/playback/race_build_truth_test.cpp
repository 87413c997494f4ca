// The race build against generated regattas with their ground truth: the gun, early starters, the first rounding of
// the windward mark and the finishes; every rounding of three-lap races.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Races loaded with no course chosen: a windward-leeward fleet that sailed three laps, and a fleet that sailed a
// trapezoid, are followed round every mark of every lap; a two-lap windward-leeward fleet stays on the ladder.
struct Built {
  regatta::Event ev;
  RaceBuildResult r;
};

Built build(const std::string& cell, std::uint64_t seed, std::optional<std::string> letter = std::nullopt,
            const std::vector<std::string>& hidden = {}) {
  regatta::Options o;
  EXPECT_TRUE(regatta::applyCell(cell, o)) << cell;
  o.seed = seed;
  o.boats = 10;
  Built b{regatta::generate(o), {}};
  RaceBuildInput in = testing::regattaRaceInput(b.ev, 0);
  in.courseLetter = std::move(letter);
  // Marks hidden by hand: their devices get no track.
  for (const auto& m : b.ev.races.at(0).marks)
    for (const auto& role : hidden)
      if (m.role == role) in.manualOverrides.push_back({std::to_string(m.sn), std::nullopt, std::nullopt, true});
  b.r = buildRace(in);
  return b;
}

struct LapsCase {
  const char* cell;
  std::uint64_t seed;
  bool walked;              // followed round every mark of its course, not by the ladder
  const char* byHand = "";  // the course letter of the menu that reads the same legs, if any
};

class RaceBuildLaps : public ::testing::TestWithParam<LapsCase> {};

TEST_P(RaceBuildLaps, EveryRoundingOfEveryLapEndsALeg) {
  const auto [cell, seed, walked, byHand] = GetParam();
  const Built b = build(cell, seed);
  ASSERT_TRUE(b.r.ok);
  const regatta::TruthRace& race = b.ev.races.at(0);
  int followed = 0;
  for (const auto& boat : race.boats) {
    const Track* t = trackOf(b.r, boat.sn);
    if (!t || (boat.overEarly && !boat.returned)) continue;
    SCOPED_TRACE(boat.sail);
    if (!walked) {
      // Two laps (or no windward-leeward course): the ladder's legs, as they always were.
      EXPECT_TRUE(t->walkLegs.empty());
      continue;
    }
    ASSERT_GE(t->legWindows.size(), boat.roundings.size());
    for (std::size_t i = 0; i < boat.roundings.size(); ++i) {
      const auto& rd = boat.roundings[i];
      if (rd.inGap) continue;
      const double end = t->legWindows[i].end;
      ASSERT_TRUE(std::isfinite(end)) << "leg " << i + 1 << " " << rd.role;
      EXPECT_LE(std::fabs(end - static_cast<double>(rd.ts)), 3000) << "leg " << i + 1 << " " << rd.role;
      ++followed;
    }
    // The leg after the last mark ends at the finish.
    if (boat.finishTs && !boat.retired && std::isfinite(t->finishTs)) {
      EXPECT_EQ(t->legWindows[boat.roundings.size()].end, t->finishTs);
    }
  }
  if (!walked) return;
  EXPECT_GT(followed, 0);
  if (!*byHand) return;
  // The letter chosen by hand from the course menu reads the legs as the fleet's own three laps did.
  const Built chosen = build(cell, seed, std::string(byHand));
  for (const auto& boat : race.boats) {
    const Track* a = trackOf(b.r, boat.sn);
    const Track* c = trackOf(chosen.r, boat.sn);
    if (!a || !c) continue;
    ASSERT_EQ(a->legWindows.size(), c->legWindows.size()) << boat.sail;
    for (std::size_t i = 0; i < a->legWindows.size(); ++i) {
      EXPECT_EQ(a->legWindows[i].name, c->legWindows[i].name);
      EXPECT_EQ(std::isnan(a->legWindows[i].end) || a->legWindows[i].end == c->legWindows[i].end, true);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, RaceBuildLaps,
    ::testing::Values(LapsCase{"L3/keelboat/1hz", 1, true, "L3"}, LapsCase{"LA3/dinghy/1hz", 2, true, "LA3"},
                      LapsCase{"W3/foiler/5hz", 1, true, "W3"}, LapsCase{"WA3s/keelboat/1hz", 3, true, "WA3"},
                      LapsCase{"L2/keelboat/1hz", 1, false}, LapsCase{"LA2s/dinghy/1hz", 2, false},
                      LapsCase{"W2/foiler/5hz", 1, false}, LapsCase{"WA2/keelboat/1hz", 3, false},
                      // Boats that look rounded before they are: a dinghy and a keelboat passing close below the top
                      // mark short of its line, then going round it wide; a foiler tacking on its wide circle below
                      // it. And a boat that retires just past the leeward mark and sails back past it.
                      LapsCase{"L3/dinghy/10hz", 2, true, "L3"}, LapsCase{"WA3s/keelboat/10hz", 2, true, "WA3"},
                      LapsCase{"W3s/foiler/5hz", 1, true, "W3"}, LapsCase{"WA3s/dinghy/10hz", 1, true, "WA3"},
                      // Three laps of a trapezoid, the last round the wing mark and the outer gate: not a
                      // windward-leeward third lap, but the trapezoid the fleet sailed.
                      LapsCase{"OTI3/dinghy/1hz", 2, true}, LapsCase{"OTI3/foiler/10hz", 1, true},
                      LapsCase{"OTI2/keelboat/5hz", 1, true}, LapsCase{"OTO2/dinghy/10hz", 1, true},
                      LapsCase{"OTO3/foiler/1hz", 1, true},
                      // Gates: a keelboat that goes round the gate's port end from outside it, never between the
                      // ends; one crossing the line while the ends' own fixes jitter across it; one that goes round
                      // the outer gate's end and sails on along the gate to the finish beside it.
                      LapsCase{"LA3/keelboat/10hz", 2, true, "LA3"}, LapsCase{"WA3/keelboat/5hz", 1, true, "WA3"},
                      LapsCase{"OTO2/keelboat/1hz", 2, true}),
    [](const ::testing::TestParamInfo<LapsCase>& i) {
      std::string name = std::string(i.param.cell) + "_" + std::to_string(i.param.seed);
      for (char& c : name)
        if (c == '/') c = '_';
      return name;
    });

// A lap whose leeward gate has no position cannot be timed: the legs either side of it are shown untimed, named for
// the missing mark, and the run and the beat after it are never read as one leg.
TEST(RaceBuildLaps, AMarkWithoutAPositionKeepsItsLegsApartUntimed) {
  const Built b = build("L3/keelboat/1hz", 1, "L3", {"left_gate", "right_gate"});
  ASSERT_TRUE(b.r.ok);
  bool warned = false;
  for (const auto& e : b.r.effects)
    warned = warned || (e.kind == EffectKind::Warn && e.text.find("no position for left_gate") != std::string::npos);
  EXPECT_TRUE(warned);
  int checked = 0, atTop = 0;
  for (const auto& boat : b.ev.races.at(0).boats) {
    const Track* t = trackOf(b.r, boat.sn);
    if (!t || boat.retired || !boat.finishTs || (boat.overEarly && !boat.returned)) continue;
    SCOPED_TRACE(boat.sail);
    const auto& w = t->legWindows;
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(w[0].name, "Start → Mark 1");
    EXPECT_TRUE(std::isfinite(w[0].end));
    EXPECT_EQ(w[1].name, "Mark 1 → Mark 4 gate (no position)");
    EXPECT_TRUE(std::isnan(w[1].end));
    EXPECT_FALSE(w[1].witnessed);
    EXPECT_EQ(w[2].name, "Mark 4 gate (no position) → Mark 1");
    EXPECT_TRUE(std::isnan(w[2].start));
    EXPECT_EQ(w[5].name, "Mark 1 → Finish");
    // The second beat ends at the second top mark, not a run earlier at the first: without the gate to go by, the
    // walk times it more loosely, and now and then a lap late.
    if (std::fabs(w[2].end - static_cast<double>(boat.roundings.at(2).ts)) <= 10000) ++atTop;
    ++checked;
  }
  EXPECT_GT(checked, 0);
  EXPECT_GE(atTop, checked * 8 / 10) << atTop << " of " << checked;
}

}  // namespace
}  // namespace selvane::playback
