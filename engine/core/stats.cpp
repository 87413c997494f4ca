/*
 * Picks the upper median by partial selection instead of a full sort; the copying form screens out
 * an empty input before calling the in-place one, which dereferences the middle element.
 */
#include "engine/core/stats.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace selvane::core {

double upperMedianInPlace(std::span<double> values) {
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

std::optional<double> upperMedian(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  std::vector<double> copy(values.begin(), values.end());
  return upperMedianInPlace(copy);
}

}  // namespace selvane::core
