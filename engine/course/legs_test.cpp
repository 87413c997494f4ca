/*
 * Checks leg counting, leg naming and the per-leg tables on small hand-made inputs. A Fleet turns
 * lists of leg states into competitor tracks, countLegs reduces them to display legs, and the
 * tests compare counts, threshold and exact note text. The naming and table helpers are called
 * directly. The tests share no mutable state, so their order does not matter.
 */
#include "engine/course/legs.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace selvane::course {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// A fleet of boats, each given as the leg states of its fixes.
struct Fleet {
  // Owns the fixes that the spans in tracks point at, so it must outlive them and stay unchanged
  // after construction.
  std::vector<std::vector<double>> legs;
  std::vector<LegTrack> tracks;
  explicit Fleet(std::vector<std::vector<double>> boats) : legs(std::move(boats)) {
    // Loops over the member, not the moved-from parameter, so the spans refer to storage the Fleet
    // keeps.
    for (const auto& l : legs) tracks.push_back({false, false, true, l});
  }
};

TEST(CountLegs, CountsStatesReachedByEnoughBoats) {
  // With three boats the threshold is 2: in the skipped-state row one boat reaches state 2, so it
  // drops out, while three reach 3. In the half-state row 1.5 counts as 1 once per boat, and the
  // boat with only 5 enlarges the fleet but adds to no leg.
  const struct {
    const char* what;
    std::vector<std::vector<double>> boats;
    std::vector<int> sourceLegs;
    std::vector<int> boatsPerLeg;
    int need;
  } cases[] = {
      {"all four states", {{0, 1, 2, 3, 4, 5}, {1, 2, 3, 4}, {1, 1.5, 2, 3, 3.5, 4}}, {1, 2, 3, 4}, {3, 3, 3, 3}, 2},
      {"no leeward gate", {{0, 1, 4, 5}, {1, 4}, {0, 1, 1, 4}}, {1, 4}, {3, 3}, 2},
      {"two boats: one boat is enough", {{1, 2}, {1}}, {1, 2}, {2, 1}, 1},
      {"three boats: one boat is not enough", {{1, 2}, {1}, {1}}, {1}, {3}, 2},
      {"a skipped state below the threshold", {{1, 2, 3}, {1, 3}, {1, 3}}, {1, 3}, {3, 3}, 2},
      {"half states and a hundred fixes count once", {std::vector<double>(100, 1.5), {1}, {5, 5}}, {1}, {2}, 2},
      {"a missing state counts as 0", {{kMissing, 1}, {kMissing, 1}, {kMissing}}, {1}, {2}, 2},
  };
  for (const auto& c : cases) {
    const Fleet f(c.boats);
    const LegCount n = countLegs(f.tracks);
    EXPECT_FALSE(n.assumed) << c.what;
    EXPECT_EQ(n.sourceLegs, c.sourceLegs) << c.what;
    EXPECT_EQ(n.boatsPerLeg, c.boatsPerLeg) << c.what;
    EXPECT_EQ(n.legs, static_cast<int>(c.sourceLegs.size())) << c.what;
    EXPECT_EQ(n.need, c.need) << c.what;
    EXPECT_EQ(n.fleetSize, static_cast<int>(c.boats.size())) << c.what;
  }
}

TEST(CountLegs, LooksOnlyAtCompetitorsWithFixes) {
  const std::vector<double> sailed{1, 2};
  // Three of the four tracks are excluded, leaving a fleet of 1, so the threshold is 1 and one
  // boat is enough.
  const std::vector<LegTrack> tracks{
      {true, false, true, sailed},   // a mark
      {false, true, true, sailed},   // the committee boat
      {false, false, false, {}},     // no fixes at all
      {false, false, true, sailed},
  };
  const LegCount n = countLegs(tracks);
  EXPECT_EQ(n.fleetSize, 1);
  EXPECT_EQ(n.need, 1);
  EXPECT_EQ(n.sourceLegs, (std::vector<int>{1, 2}));
}

TEST(CountLegs, AssumesFourLegsWhenNothingCounts) {
  const LegCount none = countLegs({});
  EXPECT_TRUE(none.assumed);
  EXPECT_EQ(none.legs, 4);
  EXPECT_EQ(none.fleetSize, 0);
  EXPECT_EQ(none.need, 1);
  EXPECT_EQ(none.sourceLegs, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(none.boatsPerLeg, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(none.note, "No boats with tracks, so the legs could not be worked out. Assuming four.");

  // States 0 and 5 never count, so no leg is reached; unlike the empty fleet, this one keeps its
  // size and threshold and gets another note.
  const Fleet waiting({{0, 0, 0}, {0}, {5}});
  const LegCount early = countLegs(waiting.tracks);
  EXPECT_TRUE(early.assumed);
  EXPECT_EQ(early.fleetSize, 3);
  EXPECT_EQ(early.need, 2);
  EXPECT_EQ(early.note,
            "No boat has reached leg 1, so the legs could not be worked out. Assuming four. Usually this means the "
            "race has not started yet.");
}

TEST(CountLegs, NoteExplainsTheCountAndAnyRenumbering) {
  // States 1 and 4 become display legs 1 and 2, which the note must explain; the full fleet below
  // needs no renumbering.
  const Fleet skipped({{1, 4}, {1, 4}, {1, 4}});
  EXPECT_EQ(countLegs(skipped.tracks).note,
            "2 legs, counted from the tracks. leg 1 sailed by 3, leg 2 sailed by 3 of 3 boats. A leg counts when at "
            "least 2 boats reached it. The engine's internal leg states for this course are 1, 4 — it skips a state "
            "for every mark the course does not have, so state 4 simply means \"the last leg to the finish\". They are "
            "renumbered 1..2 here.");
  const Fleet one(std::vector<std::vector<double>>{{1}});
  EXPECT_EQ(countLegs(one.tracks).note,
            "1 leg, counted from the tracks. leg 1 sailed by 1 of 1 boats. A leg counts when at least 1 boat reached "
            "it.");
  const Fleet full({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}});
  EXPECT_EQ(countLegs(full.tracks).note.find("renumbered"), std::string::npos);
}

TEST(LegNames, CountUpwindLegsFromTheDisplayLeg) {
  // The ordinal follows the display leg (2 gives 1st, 3 gives 2nd, 5 gives 3rd), while the source
  // state sets the direction: 1.5 is not odd, so it is a run.
  const struct {
    int leg, last;
    std::optional<double> source;
    const char* name;
  } cases[] = {
      {1, 4, 1, "1st Upwind"},     {2, 4, 2, "Run to Gate"},   {3, 4, 3, "2nd Upwind"},
      {4, 4, 4, "Run to Finish"},  {4, 4, 3, "Beat to Finish"}, {2, 3, 3, "1st Upwind"},
      {2, 2, 4, "Run to Finish"},  {5, 6, std::nullopt, "3rd Upwind"}, {6, 6, std::nullopt, "Run to Finish"},
      {7, 9, std::nullopt, "4th Upwind"}, {1, 4, 1.5, "Run to Gate"},
  };
  for (const auto& c : cases) EXPECT_EQ(legName(c.leg, c.last, c.source), c.name) << c.leg << "/" << c.last;
  EXPECT_EQ(ordinal(11), "11th");
  EXPECT_EQ(ordinal(21), "21th");
}

TEST(LegTables, KeysRunFromOne) {
  const auto zeros = perLegTable(3, 0.0);
  EXPECT_EQ(zeros, (std::map<int, double>{{1, 0.0}, {2, 0.0}, {3, 0.0}}));
  EXPECT_TRUE(perLegTable(0, 0.0).empty());
  const auto squares = perLegTable(3, [](int leg) { return leg * leg; });
  EXPECT_EQ(squares.at(3), 9);
  const std::vector<int> states{1, 4};
  // Keys are the states and values their positions from 1: state 4 is second, so it maps to 2.
  EXPECT_EQ(legIndexByState(states), (std::map<double, int>{{1, 1}, {4, 2}}));
}

}  // namespace
}  // namespace selvane::course
