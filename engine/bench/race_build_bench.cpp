// The race build over generated fleets: S (10 boats, 1 h, 1 Hz), M (50 boats, 1.5 h, 1 Hz, about 300 k rows) and
// L (60 boats, 2 h, 5 Hz, about 2 M rows). The input is made once per size; each iteration is one whole build.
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
    selvane::regatta::applyPreset(preset, o);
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
  state.counters["rows"] = static_cast<double>(in.rows.rows);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.rows.rows));
}

}  // namespace

BENCHMARK_CAPTURE(BM_RaceBuild, S, "S")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RaceBuild, M, "M")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RaceBuild, L, "L")->Unit(benchmark::kMillisecond)->Iterations(2);
