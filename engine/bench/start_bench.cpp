// The start facts of a large fleet, as the start table asks for them when its inputs change.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/start/start_analysis.h"

namespace {

using namespace selvane;

struct Fleet {
  std::vector<wind::FixStore> fixes;
  std::vector<start::StartTrack> tracks;
};

// n boats with `preSec` seconds of pre-start and 90 minutes of race at `hz`, approaching the line from the south.
const Fleet& fleet(int n, double preSec, double hz) {
  static std::map<std::tuple<int, double, double>, Fleet> cache;
  auto& f = cache[{n, preSec, hz}];
  if (!f.fixes.empty()) return f;
  f.fixes.resize(static_cast<size_t>(n));
  for (int b = 0; b < n; ++b) {
    auto& c = f.fixes[static_cast<size_t>(b)];
    for (double t = -preSec; t < 5400; t += 1 / hz) {
      c.ts.push_back(1.7e12 + t * 1000 + b);
      c.lat.push_back(60 + (t - b * 0.1) * 2.5 / 111319.5);
      c.lon.push_back(25 + b * 2e-5);
      c.sog.push_back(5);
      c.cog.push_back(0);
    }
  }
  for (auto& c : f.fixes) f.tracks.push_back({c});
  return f;
}

const start::StartLine kLine{{60, 25.004}, {60, 24.999}};

void BM_StartFacts100Boats(benchmark::State& state) {
  const auto& f = fleet(100, 600, 1);
  for (auto _ : state) benchmark::DoNotOptimize(start::analyseStart(f.tracks, 1.7e12, kLine));
  state.SetLabel("100 boats x 6,000 fixes; target < 0.5 ms");
}
BENCHMARK(BM_StartFacts100Boats)->Unit(benchmark::kMicrosecond);

void BM_StartFactsLongSession10Hz(benchmark::State& state) {
  const auto& f = fleet(20, 1800, 10);
  for (auto _ : state) benchmark::DoNotOptimize(start::analyseStart(f.tracks, 1.7e12, kLine));
  state.SetLabel("20 boats at 10 Hz, 30 min pre-start");
}
BENCHMARK(BM_StartFactsLongSession10Hz)->Unit(benchmark::kMicrosecond);

}  // namespace
