// The fleet-derived course engine on the generator's L fleet (60 boats, 2 h at 5 Hz, about 2 M fixes): the whole run
// and its heavier stages, beside a plain pass over the same fixes (one distance per fix) as the baseline.
#include <benchmark/benchmark.h>

#include "engine/course/fleet_legs.h"
#include "engine/testing/fleet_tracks.h"

namespace {

using namespace selvane;
using namespace selvane::course::fleet;

const testing::GeneratedFleet& fleetL() {
  static const testing::GeneratedFleet g = [] {
    regatta::Options o;
    regatta::applyPreset("L", o);
    o.seed = 11;
    return testing::generatedFleet(o);
  }();
  return g;
}

const RaceDoc& cleanedL() {
  static const RaceDoc d = cleanTracks(raceDocFromTracks(fleetL().tracks, fleetL().facts));
  return d;
}

void counters(benchmark::State& state) {
  std::size_t n = 0;
  for (const auto& b : cleanedL().boats) n += b.fixes.size();
  state.counters["fixes"] = static_cast<double>(n);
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
}
BENCHMARK(BM_FleetBaselineDistancePerFix)->Unit(benchmark::kMillisecond);

void BM_FleetCourseEngineL(benchmark::State& state) {
  const auto& g = fleetL();
  for (auto _ : state) {
    const EngineRun r = runCourseEngineV2(g.tracks, g.facts);
    benchmark::DoNotOptimize(r.app.marks.size());
    state.counters["marks"] = static_cast<double>(r.app.marks.size());
  }
  counters(state);
}
BENCHMARK(BM_FleetCourseEngineL)->Unit(benchmark::kMillisecond);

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
