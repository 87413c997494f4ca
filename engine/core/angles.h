// Differences of two directions (degrees, compass or any other origin).
#pragma once

#include <cmath>

namespace selvane::core {

// The signed turn from b to a: ((a - b + 540) mod 360) - 180, in [-180, 180) while a - b > -540. The remainder keeps
// the dividend's sign, as JavaScript's % does, so the page's copies of this rule give the same figure.
inline double angleDiffDeg(double a, double b) { return std::fmod(a - b + 540.0, 360.0) - 180.0; }

// How far apart two directions are, the short way round: |angleDiffDeg(a, b)|, 0..180 for inputs in 0..360.
inline double absAngleDiffDeg(double a, double b) { return std::fabs(angleDiffDeg(a, b)); }

}  // namespace selvane::core
