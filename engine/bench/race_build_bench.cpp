// The race build over generated fleets: S (10 boats, 1 h, 1 Hz), M (50 boats, 1.5 h, 1 Hz, about 300 k rows),
// L (60 boats, 2 h, 5 Hz, about 2 M rows) and the largest fleets (100 boats, 1 h, 10 Hz, about 3.6 M rows). The
// input is made once per size; each iteration is one whole build. "ns_per_row" should stay flat from S to the
// largest: the build is linear in its rows.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "engine/playback/race_build.h"
#include "engine/testing/regatta_input.h"

namespace {

const selvane::playback::RaceBuildInput& inputFor(const std::string& preset) {
  static std::map<std::string, selvane::playback::RaceBuildInput> inputs;
  auto it = inputs.find(preset);
  if (it == inputs.end()) {
    selvane::regatta::Options o;
    if (preset == "100x10Hz") {
      o.boats = 100, o.hz = 10, o.durationMin = 60, o.races = 1, o.divisions = 1;
    } else {
      selvane::regatta::applyPreset(preset, o);
    }
    const auto ev = selvane::regatta::generate(o);
    it = inputs.emplace(preset, selvane::testing::regattaRaceInput(ev, 0)).first;
  }
  return it->second;
}

void BM_RaceBuild(benchmark::State& state, const char* preset) {
  const auto& in = inputFor(preset);
  for (auto _ : state) {
    auto r = selvane::playback::buildRace(in);
    benchmark::DoNotOptimize(r.tracks.data());
  }
  const auto rows = static_cast<double>(in.rows.rows);
  state.counters["rows"] = rows;
  state.counters["ns_per_row"] = benchmark::Counter(rows * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.rows.rows));
}

}  // namespace

BENCHMARK_CAPTURE(BM_RaceBuild, S, "S")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RaceBuild, M, "M")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RaceBuild, L, "L")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_RaceBuild, 100x10Hz, "100x10Hz")->Unit(benchmark::kMillisecond)->Iterations(2);
