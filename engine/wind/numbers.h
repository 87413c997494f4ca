// Small numeric helpers shared by the wind and start analyses: the page's rounding rules, directions on the circle,
// medians and quantiles. "Missing" is NaN throughout; every helper that can have no answer returns NaN.
#pragma once

#include <cmath>
#include <span>
#include <vector>

#include "engine/core/missing.h"

namespace selvane::wind {

using core::kNaN;

inline bool isMissing(double v) { return !std::isfinite(v); }

// A figure given to a number of decimals: halves away from zero (as JavaScript's toFixed); never -0.
double roundTo(double v, int decimals);
// A figure rounded to a whole number: halves upward (JavaScript's Math.round); never -0.
double roundWhole(double v);

// Direction of the sum of unit vectors (degrees, [0, 360)); NaN when both sums are exactly 0 (an empty list).
double circMean(std::span<const double> directionsDeg);
// The same for two directions.
double circMean2(double a, double b);
// Brings a direction into [0, 360).
double wrap360(double deg);

// Middle value of the sorted list, mean of the two middle values for an even count; NaN when empty.
double median(std::vector<double> values);
// Sorted value at index min(n - 1, floor(q * n)); NaN when empty.
double quantile(std::vector<double> values, double q);

}  // namespace selvane::wind
