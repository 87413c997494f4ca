// Reading a 50 MB session file, beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/import/vkx.h"
#include "engine/testing/vkx_writer.h"

namespace {

// Written once, on first use, and shared by both benchmarks, so they work on identical bytes and
// generation stays outside the timed loops.
const std::vector<uint8_t>& sessionBytes() {
  static const std::vector<uint8_t> bytes = [] {
    selvane::testing::VkxWriter w;
    w.version(5).logRate(10);
    uint64_t ts = 1700000000000;
    // The size is tested before each pass, so the result ends at or just past 50 x 1024 x 1024 =
    // 52,428,800 bytes.
    for (int i = 0; w.bytes.size() < 50u * 1024 * 1024; ++i) {
      w.sample(ts, 55.7 + i * 1e-7, 12.5 - i * 1e-7, 4.5f, 1.2f, 0, 0.99f, 0.01f, 0.02f, 0.1f);
      // Passes 0, 10, 20 and so on add a wind row, with ts 1000 further on each time.
      if (i % 10 == 0) w.wind(ts, 270, 6);
      ts += 100;
    }
    return w.bytes;
  }();
  return bytes;
}

void BM_ParseVkx50MB(benchmark::State& state) {
  const auto& bytes = sessionBytes();
  for (auto _ : state) {
    auto r = selvane::import::parseVkx(bytes);
    benchmark::DoNotOptimize(r.samples.ts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseVkx50MB)->Unit(benchmark::kMillisecond);

void BM_Baseline_Copy50MB(benchmark::State& state) {
  const auto& bytes = sessionBytes();
  // Allocated up front so that only the copy is timed.
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    // Makes the copied bytes count as observed, otherwise the memcpy could be removed.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Baseline_Copy50MB)->Unit(benchmark::kMillisecond);

}  // namespace
