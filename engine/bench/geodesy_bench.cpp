// Geodesy and number text at the rates the race build and the exports use them: a million haversines (one
// race's fixes against one mark), beside a plain pass over the same coordinates; a million numbers written as
// JavaScript writes them, beside {fmt}'s own shortest text.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/core/geodesy.h"
#include "engine/core/js_number.h"

namespace {

constexpr int kN = 1000000;

struct Fixes {
  std::vector<double> lat, lon;
};

const Fixes& fixes() {
  static const Fixes f = [] {
    Fixes out;
    out.lat.resize(kN);
    out.lon.resize(kN);
    for (int i = 0; i < kN; ++i) {
      out.lat[i] = 55.85 + (i % 1000) * 1e-5;
      out.lon[i] = 12.55 + (i / 1000) * 1e-5;
    }
    return out;
  }();
  return f;
}

void BM_DistanceMeters1M(benchmark::State& state) {
  const auto& f = fixes();
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kN; ++i) sum += selvane::geo::distanceMeters(f.lat[i], f.lon[i], 55.86, 12.56);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DistanceMeters1M)->Unit(benchmark::kMillisecond);

void BM_Baseline_SumCoordinates1M(benchmark::State& state) {
  const auto& f = fixes();
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kN; ++i) sum += f.lat[i] - f.lon[i];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Baseline_SumCoordinates1M)->Unit(benchmark::kMillisecond);

void BM_NumberToText1M(benchmark::State& state) {
  const auto& f = fixes();
  for (auto _ : state) {
    std::size_t chars = 0;
    for (int i = 0; i < kN; ++i) chars += selvane::core::numberToText(f.lat[i] * 1.7).size();
    benchmark::DoNotOptimize(chars);
  }
}
BENCHMARK(BM_NumberToText1M)->Unit(benchmark::kMillisecond);

void BM_Baseline_FmtShortest1M(benchmark::State& state) {
  const auto& f = fixes();
  for (auto _ : state) {
    std::size_t chars = 0;
    for (int i = 0; i < kN; ++i) chars += fmt::format("{}", f.lat[i] * 1.7).size();
    benchmark::DoNotOptimize(chars);
  }
}
BENCHMARK(BM_Baseline_FmtShortest1M)->Unit(benchmark::kMillisecond);

}  // namespace
