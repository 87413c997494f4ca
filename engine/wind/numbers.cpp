#include "engine/wind/numbers.h"

#include <algorithm>
#include <numbers>

#include "engine/core/js_number.h"

namespace selvane::wind {
namespace {
constexpr double kDeg = 180.0 / std::numbers::pi;
}

// The page's rules (core::roundTo, core::jsRound) keep the sign of a zero; figures are never written as -0.
// core::roundTo works on the exact decimal expansion, which is slow for a per-tick path. Away from a half the scaled
// value rounds the same way, and n / 10^d is then the double nearest the decimal, exactly what the exact path gives;
// only values within a hair of a half take the exact path.
double roundTo(double v, int decimals) {
  if (std::isfinite(v) && decimals >= 0 && decimals <= 15) {
    const double f = std::pow(10.0, decimals);
    const double y = std::fabs(v) * f;
    const double frac = y - std::floor(y);
    if (y < 1e9 && std::fabs(frac - 0.5) > 1e-6) {
      const double r = std::floor(y + 0.5) / f;
      return r == 0 ? 0.0 : std::copysign(r, v);
    }
  }
  const double r = core::roundTo(v, decimals);
  return r == 0 ? 0.0 : r;
}

double roundWhole(double v) {
  const double r = core::jsRound(v);
  return r == 0 ? 0.0 : r;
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
