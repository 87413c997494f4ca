// libFuzzer entry: any byte sequence must parse without crashing, hanging or reading out of bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/import/vkx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto r = selvane::import::parseVkx({data, size});
  if (r.meta.sampleCount != r.samples.size() || r.meta.strayBytes > size) std::abort();
  for (size_t i = 1; i < r.samples.size(); ++i) {
    if (r.samples.ts[i - 1] > r.samples.ts[i]) std::abort();
  }
  // What the header promises of every sample: finite times and positions within a 32-bit count of 1e-7 degrees.
  const auto& s = r.samples;
  if (s.lat.size() != s.ts.size() || s.lon.size() != s.ts.size() || s.sog.size() != s.ts.size()) std::abort();
  for (size_t i = 0; i < s.size(); ++i) {
    if (!std::isfinite(s.ts[i]) || s.ts[i] < 0 || s.ts[i] != std::floor(s.ts[i])) std::abort();
    if (!std::isfinite(s.lat[i]) || !std::isfinite(s.lon[i])) std::abort();
    if (std::fabs(s.lat[i]) > 214.7483648 || std::fabs(s.lon[i]) > 214.7483648) std::abort();
  }
  return 0;
}
