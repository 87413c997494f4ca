// The course engine on generated windward-leeward fleets: the course walk for every boat and the rounding-zone scan,
// each printed beside a plain pass over the same fixes (one distance per fix) as the baseline.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/course/course_walk.h"
#include "engine/course/zones.h"
#include "engine/testing/course_fleet.h"

namespace {

using namespace selvane;

// Generates a fleet on the first request for a boats and hz pair and keeps it, so benchmarks with
// the same arguments run on the same fixes. The returned reference points into the vector and
// holds until a new pair is added; each benchmark asks once, before its loop.
const testing::CourseFleet& fleet(int boats, double hz) {
  static std::vector<std::pair<std::pair<int, double>, testing::CourseFleet>> cache;
  for (const auto& [key, f] : cache) {
    // Comparing doubles with == works here because the rates come from whole-number benchmark
    // arguments.
    if (key.first == boats && key.second == hz) return f;
  }
  cache.push_back({{boats, hz}, testing::makeCourseFleet({boats, hz, 2000, 7})});
  return cache.back().second;
}

// One entry per boat in fleet order, built before the timed loops so that this allocation is not
// measured.
std::vector<course::FixColumns> views(const testing::CourseFleet& f) {
  std::vector<course::FixColumns> v;
  for (const auto& t : f.boats) v.push_back(t.view());
  return v;
}

std::size_t fixCount(const testing::CourseFleet& f) {
  std::size_t n = 0;
  for (const auto& t : f.boats) n += t.ts.size();
  return n;
}

// Marks and views are prepared outside the loop, so the time is that of walkCourse alone, called
// once per boat. Summing the roundings gives the compiler a result it must keep.
void BM_WalkCourseFleet(benchmark::State& state) {
  const auto& f = fleet(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
  const auto p = [](geo::LatLon x) { return course::RolePosition{x.lat, x.lon, "", std::nullopt}; };
  const course::PositionsByRole positions{
      {"top", p(f.top)}, {"left_gate", p(f.leftGate)}, {"right_gate", p(f.rightGate)}};
  const auto marks = course::buildCourseMarks(positions, course::courseLetterSequence("L"));
  const auto v = views(f);
  for (auto _ : state) {
    std::size_t roundings = 0;
    for (const auto& b : v) roundings += course::walkCourse(b, marks).roundings.size();
    benchmark::DoNotOptimize(roundings);
  }
  state.counters["fixes"] = static_cast<double>(fixCount(f));
}
BENCHMARK(BM_WalkCourseFleet)->Args({50, 1})->Args({100, 1})->Unit(benchmark::kMillisecond);

void BM_ScanRoundingZones(benchmark::State& state) {
  const auto& f = fleet(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
  const auto v = views(f);
  for (auto _ : state) {
    // Unlike the walk, the scan takes the whole fleet in one call.
    const auto scan = course::scanRoundingZones(v);
    benchmark::DoNotOptimize(scan.zones.size());
    // Assigned, not added up, so the printed figure is the count from the last iteration.
    state.counters["zones"] = static_cast<double>(scan.zones.size());
    state.counters["rejected"] = static_cast<double>(scan.rejected.size());
  }
  state.counters["fixes"] = static_cast<double>(fixCount(f));
}
// Arguments are boats, then hz. {5, 10} gives 5 x 10 = 50 fixes a second over the fleet, the same
// as {50, 1}, but in fewer, denser tracks.
BENCHMARK(BM_ScanRoundingZones)->Args({50, 1})->Args({100, 1})->Args({5, 10})->Unit(benchmark::kMillisecond);

void BM_Baseline_DistancePerFix(benchmark::State& state) {
  const auto& f = fleet(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
  for (auto _ : state) {
    double sum = 0;
    for (const auto& t : f.boats) {
      // Measures from each fix to the one top mark, reading the columns directly; the sum is
      // handed to DoNotOptimize so the loop cannot be dropped.
      for (std::size_t i = 0; i < t.ts.size(); ++i) sum += geo::distanceMeters(t.lat[i], t.lon[i], f.top.lat, f.top.lon);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["fixes"] = static_cast<double>(fixCount(f));
}
BENCHMARK(BM_Baseline_DistancePerFix)->Args({50, 1})->Args({100, 1})->Args({5, 10})->Unit(benchmark::kMillisecond);

}  // namespace
