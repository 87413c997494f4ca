// Order statistics shared by the course, playback and export code.
#pragma once

#include <optional>
#include <span>

namespace selvane::core {

// The value at index floor(n / 2) of the values as if sorted (the upper of the two middle values for an even count);
// reorders them. The values must not be empty nor hold NaN.
double upperMedianInPlace(std::span<double> values);
// The same on a copy; none when empty.
std::optional<double> upperMedian(std::span<const double> values);

}  // namespace selvane::core
