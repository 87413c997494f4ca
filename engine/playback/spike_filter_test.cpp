#include "engine/playback/spike_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

TEST(SpikeFilter, SpikeIsDroppedAndNextFixMeasuredFromLastKept) {
  RowsBuilder b;
  b.fix(kGun, "7", 0, 0);
  b.fix(kGun + 10000, "7", 300, 0);  // 300 m in 10 s: about 58 kn
  b.fix(kGun + 20000, "7", 0, 50);   // 50 m from the last kept fix in 20 s
  b.fix(kGun + 20000, "7", 500, 50); // same time as the fix before: kept whatever its distance
  const auto r = buildRace(baseInput(b));
  const auto& f = find(r, "7")->fixes;
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f.ts[1], kGun + 20000);
  EXPECT_EQ(f.ts[2], kGun + 20000);
}

TEST(SpikeFilter, AFirstFixFarFromTheRestIsTheSpike) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> metres;  // east, north of each fix, one second apart
    std::vector<double> keptSeconds;
  };
  const Case cases[] = {
      // 8 km off before the lock: the boat's own fixes stay, not the one far away.
      {"bad first fix", {{8000, 0}, {0, 0}, {0, 4}, {0, 8}, {0, 12}}, {1, 2, 3, 4}},
      {"good first fix, spike after it", {{0, 0}, {300, 0}, {0, 4}, {0, 8}}, {0, 2, 3}},
      // The first two agree with each other: nothing says which end is wrong, so the walk keeps the first.
      {"two fixes far off", {{8000, 0}, {8000, 4}, {0, 8}, {0, 12}}, {0, 1}},
  };
  for (const Case& c : cases) {
    RowsBuilder b;
    for (std::size_t i = 0; i < c.metres.size(); ++i)
      b.fix(kGun + 1000 * static_cast<double>(i), "7", c.metres[i].first, c.metres[i].second);
    const auto r = buildRace(baseInput(b));
    const auto& f = find(r, "7")->fixes;
    std::vector<double> kept;
    for (std::size_t i = 0; i < f.size(); ++i) kept.push_back((f.ts[i] - kGun) / 1000);
    EXPECT_EQ(kept, c.keptSeconds) << c.name;
  }
}

// The spike threshold follows the fleet: a foiler fleet sailing 35 kn keeps every fix (25 kn from the last kept fix
// would drop all but a few), its 300 m jump is still a spike, and a slow fleet's 26 kn fix still goes, unless more
// than the top hundredth of the fleet's segments are fast enough to lift the threshold.
TEST(SpikeFilter, SpikeThresholdFollowsTheFleetsSpeed) {
  struct Case {
    const char* name;
    double metresPerSecond;
    std::size_t jumpAt;  // fix that jumps 300 m sideways (0: none)
    std::size_t fastAt;  // fix 13.4 m/s (26 kn) ahead of the boat's own pace (0: none)
    std::size_t kept;    // of the 300 fixes
    double lastBoatMetresPerSecond = 0;  // the fourth boat's own pace (0: the fleet's)
  };
  const Case cases[] = {
      {"foilers at 35 kn", 18, 0, 0, 300},
      {"foilers at 35 kn, one spike", 18, 30, 0, 299},
      {"keelboats at 6 kn, one fix at 26 kn", 3.1, 0, 30, 299},
      {"keelboats at 6 kn and one at 20 kn, one fix at 26 kn", 3.1, 0, 30, 300, 10.3},
  };
  for (const Case& c : cases) {
    RowsBuilder b;
    for (int boat = 0; boat < 4; ++boat) {
      for (std::size_t i = 0; i < 300; ++i) {
        const double pace = boat == 3 && c.lastBoatMetresPerSecond > 0 ? c.lastBoatMetresPerSecond : c.metresPerSecond;
        const double y = pace * static_cast<double>(i) + (boat == 0 && i == c.fastAt ? 13.4 - 3.1 : 0);
        const double x = 50.0 * boat + (boat == 0 && i == c.jumpAt && i > 0 ? 300 : 0);
        b.fix(kGun + 1000 * static_cast<double>(i), std::to_string(7 + boat), x, y);
      }
    }
    const auto r = buildRace(baseInput(sortedByTime(b)));
    EXPECT_EQ(find(r, "7")->fixes.size(), c.kept) << c.name;
    EXPECT_EQ(find(r, "8")->fixes.size(), 300u) << c.name;
  }
}

// The threshold is three times the fleet's 99th-percentile segment speed, above the floor: fleets whose percentile
// falls among segments just above a third of the floor, just below it, or far above it.
TEST(SpikeFilter, ThresholdIsThreeTimesTheFleetsPercentile) {
  struct Case {
    const char* name;
    double slowKn, fastKn;  // the boats' paces run from slowKn to fastKn
    std::size_t fastBoats;  // boats at the fast end of the range, the rest at its slow end
  };
  const Case cases[] = {
      {"a few fast boats", 5, 12, 2},
      {"most boats fast", 5, 12, 7},
      {"all boats just past a third of the floor", 8.4, 9, 8},
      {"foilers", 30, 40, 8},
  };
  constexpr double kMetresPerSecondPerKnot = 1 / 1.943844;
  for (const Case& c : cases) {
    std::vector<Track> tracks(8);
    std::vector<double> speeds;
    for (std::size_t boat = 0; boat < tracks.size(); ++boat) {
      Track& t = tracks[boat];
      t.id = std::to_string(boat);
      const bool fast = boat < c.fastBoats;
      double y = 0;
      for (std::size_t i = 0; i < 200; ++i) {
        // Each segment at its own pace within the boat's end of the range.
        const double share = static_cast<double>((i * 37 + boat * 11) % 200) / 200;
        const double kn = fast ? c.fastKn - share : c.slowKn + share;
        y += kn * kMetresPerSecondPerKnot;
        t.fixes.push(1000 * static_cast<double>(i), 45 + y / 111195.0, 7, kNaN, kNaN, kNaN, kNaN, 0, 0);
      }
    }
    const detail::SpikeScan scan = detail::scanSpikes(tracks);
    for (const Track& t : tracks)
      for (std::size_t i = 1; i < t.fixes.size(); ++i)
        speeds.push_back(detail::segmentKn(t.fixes, i - 1, i, detail::latitudeCos(t.fixes.lat[i - 1]),
                                           detail::latitudeCos(t.fixes.lat[i])));
    std::sort(speeds.begin(), speeds.end());
    const double p99 = speeds[static_cast<std::size_t>(std::floor(static_cast<double>(speeds.size()) * 0.99))];
    EXPECT_EQ(scan.thresholdKn, std::max(25.0, 3 * p99)) << c.name;
  }
}

}  // namespace
}  // namespace selvane::playback
