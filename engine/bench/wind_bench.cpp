// The wind derivation on a large fleet, and the per-tick wind questions for every boat.
#include <benchmark/benchmark.h>

#include "engine/testing/sailing_fixture.h"
#include "engine/wind/derivation.h"
#include "engine/wind/local_wind.h"

namespace {

using namespace selvane;

// 100 boats, 1 Hz, two beats and two runs over 50 minutes: about 300,000 fixes. Boards of 2.5 to 4 minutes give
// about 1,000 tacks, three times a busy real race of 40 boats.
const testing::SailedFleet& bigFleet() {
  static const testing::SailedFleet fleet = [] {
    testing::SailingScene s;
    for (int i = 0; i < 100; ++i) s.boats.push_back({"B" + std::to_string(i), (i * 137) % 1000 * 1.0, 150.0 + (i % 13) * 7});
    testing::SailedFleet f;
    testing::sailFleet(s, f);
    return f;
  }();
  return fleet;
}

wind::WindPolar dragon() {
  const auto* d = wind::findShippedPolar("dragon");
  return {d->cls, d->source, false, d->windRangeMeasuredKn, d->rows};
}

void BM_EstimateWind100Boats(benchmark::State& state) {
  const auto& f = bigFleet();
  const auto polar = dragon();
  for (auto _ : state) benchmark::DoNotOptimize(wind::estimateWind(f.tracks, 1.7e12, {}, &polar));
  state.SetLabel("target < 100 ms in the page");
}
BENCHMARK(BM_EstimateWind100Boats)->Unit(benchmark::kMillisecond);

// One tick of the leaderboard: local wind and settled course for every boat.
void BM_TickLocalWindAndSettled100Boats(benchmark::State& state) {
  const auto& f = bigFleet();
  const auto polar = dragon();
  const auto model = wind::WindModel::from(*wind::estimateWind(f.tracks, 1.7e12, {}, &polar));
  double ts = 1.7e12 + 600000;
  for (auto _ : state) {
    for (const auto& b : f.boats) {
      const size_t i = b.fixes.view().lowerBound(ts);
      if (i >= b.fixes.size()) continue;
      benchmark::DoNotOptimize(wind::localWindAt(model, b.fixes.lat[i], b.fixes.lon[i], ts));
      benchmark::DoNotOptimize(wind::courseSettled(b.fixes, ts));
    }
    ts += 33;
  }
  state.SetLabel("per tick, 100 boats");
}
BENCHMARK(BM_TickLocalWindAndSettled100Boats)->Unit(benchmark::kMicrosecond);

void BM_TickBoatWind100Boats(benchmark::State& state) {
  const auto& f = bigFleet();
  const auto polar = dragon();
  const auto model = wind::WindModel::from(*wind::estimateWind(f.tracks, 1.7e12, {}, &polar));
  double ts = 1.7e12 + 600000;
  for (auto _ : state) {
    for (const auto& b : f.boats) benchmark::DoNotOptimize(wind::boatWindAt(model, b.fixes, ts, 1.7e12));
    ts += 33;
  }
}
BENCHMARK(BM_TickBoatWind100Boats)->Unit(benchmark::kMicrosecond);

}  // namespace
