// Rounding as the page's figures use it: whole numbers halve upward (JavaScript's Math.round), decimals halve away from
// zero. Kept here until the shared number helpers of engine/core take over.
#pragma once

#include <cmath>

namespace selvane::course::detail {

inline double roundHalfUp(double x) {
  if (!std::isfinite(x)) return x;
  const double r = std::floor(x);
  return x - r >= 0.5 ? r + 1 : r;
}

inline double roundDecimals(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  const double f = std::pow(10.0, decimals);
  const double r = std::floor(std::fabs(x) * f + 0.5) / f;
  return std::signbit(x) ? -r : r;
}

}  // namespace selvane::course::detail
