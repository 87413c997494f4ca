/*
 * Feeds StartSequence small row lists for a fleet of three and checks the gun and the recall flag
 * at the end of each. The lists are put together from fleet-wide stage changes and single rows, in
 * time order as add requires. A second test pins the stage texts.
 */
#include "engine/core/start_sequence.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace selvane::core {
namespace {

TEST(StartSequence, TheGunIsTheStartOfTheLastSequenceTheFleetRacedFrom) {
  using S = TrackerStage;
  struct Row {
    double ts;
    int device;
    S stage;
    bool inWindow = true;
  };
  // Three trackers switching stage a second apart.
  auto all = [](double ts, S stage) {
    // Staggered times show which row sets the gun: for all(100, Racing) it must be 100, the first
    // tracker's row, not 101 or 102.
    return std::vector<Row>{{ts, 0, stage}, {ts + 1, 1, stage}, {ts + 2, 2, stage}};
  };
  auto join = [](std::initializer_list<std::vector<Row>> parts) {
    std::vector<Row> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // In the case where one races on, the row at 650 is ignored because device 2 never went back,
  // and device 0 sets the gun at 700. In the case with a finish, the Done row at 900 stops later
  // Starting rows from opening a sequence, so the gun stays at 100.
  const struct {
    const char* name;
    std::vector<Row> rows;
    std::optional<double> gun;
    bool recalled;
  } cases[] = {
      {"one start", join({all(0, S::Starting), all(100, S::Racing)}), 100, false},
      {"a general recall", join({all(0, S::Starting), all(100, S::Racing), all(160, S::Starting), all(700, S::Racing)}),
       700, true},
      // Two of three back open a sequence; a device that raced on cannot start it.
      {"recalled while one races on",
       join({all(0, S::Starting), all(100, S::Racing), {{160, 0, S::Starting}, {161, 1, S::Starting}},
             {{650, 2, S::Racing}, {700, 0, S::Racing}}}),
       700, true},
      {"one tracker back for a moment",
       join({all(0, S::Starting), all(100, S::Racing), {{160, 0, S::Starting}, {161, 0, S::Racing}}}), 100, false},
      {"back at starting after a finish",
       join({all(0, S::Starting), all(100, S::Racing), {{900, 0, S::Done}}, all(950, S::Starting),
             all(1000, S::Racing)}),
       100, false},
      // A racing row right after another racing row starts nothing; rows outside the window are still rows.
      {"racing already when the window opens",
       join({{{-10, 0, S::Racing, false}, {0, 1, S::Racing}}, all(50, S::Starting), all(100, S::Racing)}), 100,
       false},
      {"rows of no known device", {{0, -1, S::Starting}, {100, -1, S::Racing}}, 100, false},
      {"no racing row", all(0, S::Starting), std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The sequence carries state from row to row, so each case needs a fresh one.
    StartSequence seq(3);
    for (const Row& r : c.rows) seq.add(r.ts, r.device, r.stage, r.inWindow);
    EXPECT_EQ(seq.gunTs(), c.gun) << c.name;
    EXPECT_EQ(seq.recalled(), c.recalled) << c.name;
  }
}

TEST(StartSequence, ReadsTheStagesTheTrackersReport) {
  EXPECT_EQ(trackerStage("racing"), TrackerStage::Racing);
  EXPECT_EQ(trackerStage("in_progress"), TrackerStage::Racing);
  EXPECT_EQ(trackerStage("starting"), TrackerStage::Starting);
  EXPECT_EQ(trackerStage("finishing"), TrackerStage::Done);
  EXPECT_EQ(trackerStage("finished"), TrackerStage::Done);
  // Matching is by exact text, and any text it does not know becomes Other instead of an error.
  EXPECT_EQ(trackerStage("Unknown"), TrackerStage::Other);
}

}  // namespace
}  // namespace selvane::core
