// "No value" in a plain double, throughout the engine: a quiet NaN, as the page's Float64Array columns carry it.
#pragma once

#include <limits>

namespace selvane::core {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace selvane::core
