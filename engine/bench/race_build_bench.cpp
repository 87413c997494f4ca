// The race build over generated fleets: S (10 boats, 1 h, 1 Hz), M (50 boats, 1.5 h, 1 Hz, about 300 k rows),
// L (60 boats, 2 h, 5 Hz, about 2 M rows) and the largest fleets (100 boats, 1 h, 10 Hz, about 3.6 M rows). The
// input is made once per size; each iteration is one whole build. "ns_per_row" should stay flat from S to the
// largest: the build is linear in its rows; "x_S" is a size's CPU time per row over S's in the same run.
// Marks and other boats report at 1 Hz whatever the fleet's rate and cost the build far less than a competitor's
// fix: half of S's rows are theirs, 1% of the largest fleet's. "boat_share" is the competitors' share of the rows
// and "x_S_boat" the CPU time per competitor fix over S's: the growth with the fleet's own fixes alone.
#include <benchmark/benchmark.h>

#include <ctime>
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

// S's CPU time per row and per competitor fix in this run, once measured: every larger size prints its own beside
// them ("x_S", goal 1.5, and "x_S_boat").
double sCpuNsPerRow = 0, sCpuNsPerBoatFix = 0;

void BM_RaceBuild(benchmark::State& state, const char* preset) {
  const auto& in = inputFor(preset);
  double boatFixes = 0;
  const auto t0 = std::clock();
  for (auto _ : state) {
    auto r = selvane::playback::buildRace(in);
    benchmark::DoNotOptimize(r.tracks.data());
    if (boatFixes == 0)
      for (const auto& t : r.tracks)
        if (!t.isMark && !t.isRC) boatFixes += static_cast<double>(t.fixes.size());
  }
  const auto rows = static_cast<double>(in.rows.rows);
  const double cpuNs = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC * 1e9 /
                       static_cast<double>(state.iterations());
  const double cpuNsPerRow = cpuNs / rows, cpuNsPerBoatFix = cpuNs / boatFixes;
  if (std::string(preset) == "S") {
    sCpuNsPerRow = cpuNsPerRow;
    sCpuNsPerBoatFix = cpuNsPerBoatFix;
  } else if (sCpuNsPerRow > 0) {
    state.counters["x_S"] = cpuNsPerRow / sCpuNsPerRow;
    state.counters["x_S_boat"] = cpuNsPerBoatFix / sCpuNsPerBoatFix;
  }
  state.counters["rows"] = rows;
  state.counters["boat_share"] = boatFixes / rows;
  state.counters["ns_per_row"] = benchmark::Counter(rows * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.rows.rows));
}

}  // namespace

BENCHMARK_CAPTURE(BM_RaceBuild, S, "S")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RaceBuild, M, "M")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RaceBuild, L, "L")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_RaceBuild, 100x10Hz, "100x10Hz")->Unit(benchmark::kMillisecond)->Iterations(2);
