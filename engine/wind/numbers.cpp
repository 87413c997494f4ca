#include "engine/wind/numbers.h"

#include <algorithm>
#include <numbers>

namespace selvane::wind {
namespace {
constexpr double kDeg = 180.0 / std::numbers::pi;
}

double roundTo(double v, int decimals) {
  if (!std::isfinite(v)) return v;
  const double f = std::pow(10.0, decimals);
  const double r = std::floor(std::fabs(v) * f + 0.5) / f;
  return r == 0 ? 0.0 : std::copysign(r, v);
}

double roundWhole(double v) {
  if (!std::isfinite(v)) return v;
  const double r = std::floor(v + 0.5);
  return r == 0 ? 0.0 : r;
}

double angleDiff(double a, double b) {
  // JavaScript's % keeps the dividend's sign; fmod does the same.
  return std::fmod(a - b + 540.0, 360.0) - 180.0;
}

double wrap360(double deg) { return std::fmod(std::fmod(deg, 360.0) + 360.0, 360.0); }

double circMean(std::span<const double> directionsDeg) {
  double s = 0, c = 0;
  for (double d : directionsDeg) {
    s += std::sin(d / kDeg);
    c += std::cos(d / kDeg);
  }
  if (s == 0 && c == 0) return kNaN;
  return std::fmod(std::atan2(s, c) * kDeg + 360.0, 360.0);
}

double circMean2(double a, double b) {
  const double v[2] = {a, b};
  return circMean(v);
}

double median(std::vector<double> values) {
  if (values.empty()) return kNaN;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return kNaN;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const auto idx = static_cast<size_t>(std::floor(q * static_cast<double>(n)));
  return values[std::min(n - 1, idx)];
}

}  // namespace selvane::wind
