/*
 * Runs one-boat races through the whole race build and checks the early-start fields on the
 * finished track.
 */
#include "engine/playback/early_starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

TEST(EarlyStarts, EarlyStartFlags) {
  struct Case {
    std::vector<double> status;
    bool ocs;
    double clear;
    double last;
  };
  // Fixes come one second apart from the gun: in the first case the last 1 is at index 2, so kGun
  // + 2000, and the boat is clear at the next fix, kGun + 3000.
  const Case cases[] = {
      {{0, 1, 1, 0, 0}, true, kGun + 3000, kGun + 2000},
      {{0, 0, 0, 1, 1}, true, INFINITY, kGun + 4000},
      {{0, 0, 0, 0, 0}, false, INFINITY, NAN},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    for (std::size_t i = 0; i < c.status.size(); ++i)
      b.fix(kGun + 1000.0 * static_cast<double>(i), "7", 0, static_cast<double>(i), 0, 5, "A", "racing", c.status[i]);
    const auto r = buildRace(baseInput(b));
    const Track* t = find(r, "7");
    EXPECT_EQ(t->isOCS, c.ocs);
    EXPECT_EQ(t->ocsClearTs, c.clear);
    // NaN never compares equal, even to itself, so it needs its own check.
    if (std::isnan(c.last)) {
      EXPECT_TRUE(std::isnan(t->ocsLastFlaggedTs));
    } else {
      EXPECT_EQ(t->ocsLastFlaggedTs, c.last);
    }
  }
}

}  // namespace
}  // namespace selvane::playback
