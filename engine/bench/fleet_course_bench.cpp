// The fleet-derived course engine on the generator's fleets: S (10 boats, 1 h at 1 Hz), M (50 boats, 1.5 h at 1 Hz)
// and L (60 boats, 2 h at 5 Hz, about 2 M fixes), the heavier stages on L, beside a plain pass over L's fixes (one
// distance per fix) as the baseline. "ns_per_fix" should stay flat from S to L: the engine is linear in the fixes;
// "x_S" is a size's CPU time per fix over S's in the same run.
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <string>

#include "engine/course/fleet_legs.h"
#include "engine/testing/fleet_tracks.h"

namespace {

using namespace selvane;
using namespace selvane::course::fleet;

const testing::GeneratedFleet& fleetOf(const std::string& preset) {
  static std::map<std::string, testing::GeneratedFleet> fleets;
  auto it = fleets.find(preset);
  if (it == fleets.end()) {
    regatta::Options o;
    regatta::applyPreset(preset, o);
    o.seed = 11;
    it = fleets.emplace(preset, testing::generatedFleet(o)).first;
  }
  return it->second;
}

const testing::GeneratedFleet& fleetL() { return fleetOf("L"); }

const RaceDoc& cleanedL() {
  static const RaceDoc d = cleanTracks(raceDocFromTracks(fleetL().tracks, fleetL().facts));
  return d;
}

double fixesOf(const RaceDoc& d) {
  double n = 0;
  for (const auto& b : d.boats) n += static_cast<double>(b.fixes.size());
  return n;
}

void counters(benchmark::State& state) {
  state.counters["fixes"] = fixesOf(cleanedL());
  state.counters["boats"] = static_cast<double>(cleanedL().boats.size());
}

void BM_FleetBaselineDistancePerFix(benchmark::State& state) {
  const RaceDoc& d = cleanedL();
  for (auto _ : state) {
    double sum = 0;
    for (const auto& b : d.boats) {
      for (std::size_t i = 1; i < b.fixes.size(); ++i) {
        sum += geo::distanceMeters(b.fixes[i - 1].lat, b.fixes[i - 1].lon, b.fixes[i].lat, b.fixes[i].lon);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  counters(state);
  state.counters["ns_per_fix"] =
      benchmark::Counter(fixesOf(d) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FleetBaselineDistancePerFix)->Unit(benchmark::kMillisecond);

// S's CPU time per fix in this run, once measured: every larger size prints its own over it ("x_S").
double sCpuNsPerFix = 0;

void BM_FleetCourseEngine(benchmark::State& state, const char* preset) {
  const auto& g = fleetOf(preset);
  const double fixes = fixesOf(raceDocFromTracks(g.tracks, g.facts));
  const auto t0 = std::clock();
  for (auto _ : state) {
    const EngineRun r = runCourseEngineV2(g.tracks, g.facts);
    benchmark::DoNotOptimize(r.app.marks.size());
    state.counters["marks"] = static_cast<double>(r.app.marks.size());
  }
  const double cpuNsPerFix = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC * 1e9 /
                             static_cast<double>(state.iterations()) / fixes;
  if (std::string(preset) == "S") {
    sCpuNsPerFix = cpuNsPerFix;
  } else if (sCpuNsPerFix > 0) {
    state.counters["x_S"] = cpuNsPerFix / sCpuNsPerFix;
  }
  state.counters["fixes"] = fixes;
  state.counters["ns_per_fix"] =
      benchmark::Counter(fixes * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_FleetCourseEngine, S, "S")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FleetCourseEngine, M, "M")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FleetCourseEngine, L, "L")->Unit(benchmark::kMillisecond)->Iterations(2);

// The document from the tracks, with the gun of the last start sequence over every fix in time order.
void BM_FleetRaceDocL(benchmark::State& state) {
  const auto& g = fleetL();
  for (auto _ : state) benchmark::DoNotOptimize(raceDocFromTracks(g.tracks, g.facts).raceStage.gunTs);
  counters(state);
}
BENCHMARK(BM_FleetRaceDocL)->Unit(benchmark::kMillisecond);

void BM_FleetCleanTracksL(benchmark::State& state) {
  const RaceDoc doc = raceDocFromTracks(fleetL().tracks, fleetL().facts);
  for (auto _ : state) benchmark::DoNotOptimize(cleanTracks(doc).cleaned->rejected);
  counters(state);
}
BENCHMARK(BM_FleetCleanTracksL)->Unit(benchmark::kMillisecond);

void BM_FleetFindGunL(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(findGun(cleanedL()).ts);
  counters(state);
}
BENCHMARK(BM_FleetFindGunL)->Unit(benchmark::kMillisecond);

void BM_FleetTurnsAndClustersL(benchmark::State& state) {
  const RaceDoc& d = cleanedL();
  const GunEstimate gun = findGun(d);
  for (auto _ : state) {
    const auto pts = zoneTurnPoints(d, gun);
    const auto clusters = clusterTurnPoints(pts);
    state.counters["turnPoints"] = static_cast<double>(pts.size());
    state.counters["clusters"] = static_cast<double>(clusters.size());
  }
  counters(state);
}
BENCHMARK(BM_FleetTurnsAndClustersL)->Unit(benchmark::kMillisecond);

}  // namespace
