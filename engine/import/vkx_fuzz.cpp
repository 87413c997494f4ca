// libFuzzer entry: any byte sequence must parse without crashing, hanging or reading out of bounds.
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
  return 0;
}
