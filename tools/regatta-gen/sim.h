// Small pieces of the regatta simulation shared by its source files: the random number generator, the flat course
// frame, angles and the boat polar.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "engine/core/geodesy.h"

namespace selvane::regatta {

inline constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

// xoshiro256** seeded through splitmix64: the same sequence on every platform and library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& s : s_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      s = z ^ (z >> 31);
    }
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int below(int n) { return static_cast<int>(uniform() * n); }
  bool chance(double p) { return uniform() < p; }
  double normal() {  // Box-Muller, one value per call
    const double u1 = 1.0 - uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

struct Vec {
  double x = 0, y = 0;  // metres east, north
};
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
inline double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
inline double length(Vec a) { return std::hypot(a.x, a.y); }
inline Vec unit(Vec a) {
  const double l = length(a);
  return l > 0 ? Vec{a.x / l, a.y / l} : Vec{0, 1};
}
inline Vec rightOf(Vec v) { return {v.y, -v.x}; }
inline Vec leftOf(Vec v) { return {-v.y, v.x}; }

inline double norm360(double deg) {
  const double r = std::fmod(deg, 360.0);
  return r < 0 ? r + 360.0 : r;
}
// a - b folded into (-180, 180].
inline double angleDiff(double a, double b) {
  double d = norm360(a - b);
  return d > 180 ? d - 360 : d;
}
inline Vec heading(double bearingDeg) {
  const double r = geo::toRad(bearingDeg);
  return {std::sin(r), std::cos(r)};
}
inline double bearingOf(Vec v) { return norm360(geo::toDeg(std::atan2(v.x, v.y))); }
inline double lerp(double a, double b, double u) { return a + (b - a) * u; }
inline double smoothstep(double u) {
  u = u < 0 ? 0 : (u > 1 ? 1 : u);
  return u * u * (3 - 2 * u);
}

// The flat frame around the event centre; across a few kilometres it agrees with the great circle to a few
// centimetres, well inside what the analysis resolves.
struct Frame {
  double lat0 = 0, lon0 = 0;
  geo::LatLon toLatLon(Vec p) const {
    return {lat0 + p.y / geo::kMetresPerDegLat, lon0 + p.x / (geo::kMetresPerDegLat * std::cos(geo::toRad(lat0)))};
  }
  Vec toLocal(geo::LatLon q) const {
    return {(q.lon - lon0) * geo::kMetresPerDegLat * std::cos(geo::toRad(lat0)), (q.lat - lat0) * geo::kMetresPerDegLat};
  }
};

// The boat polar: rows by true wind speed with the close-hauled and running angles and speeds and three reaching
// speeds (knots); between rows and between angles it is interpolated linearly.
struct PolarRow {
  double tws, upTwa, upSpeed, reach60, reach90, reach120, downTwa, downSpeed;
};
inline constexpr PolarRow kPolar[] = {
    {6, 44, 4.6, 5.6, 6.0, 5.6, 145, 4.7},    {8, 42, 5.4, 6.4, 6.9, 6.7, 148, 5.6},
    {10, 41, 5.9, 6.9, 7.5, 7.5, 150, 6.4},   {12, 40, 6.2, 7.2, 7.9, 8.2, 152, 7.2},
    {14, 39.5, 6.35, 7.4, 8.3, 8.9, 155, 8.3}, {16, 39, 6.45, 7.5, 8.7, 9.6, 160, 9.6},
    {20, 38.5, 6.6, 7.7, 9.3, 11.0, 165, 12.0},
};

inline PolarRow polarAt(double tws) {
  constexpr int n = sizeof(kPolar) / sizeof(kPolar[0]);
  if (tws <= kPolar[0].tws) return kPolar[0];
  if (tws >= kPolar[n - 1].tws) return kPolar[n - 1];
  int i = 0;
  while (kPolar[i + 1].tws < tws) ++i;
  const PolarRow& a = kPolar[i];
  const PolarRow& b = kPolar[i + 1];
  const double u = (tws - a.tws) / (b.tws - a.tws);
  return {tws,
          lerp(a.upTwa, b.upTwa, u),
          lerp(a.upSpeed, b.upSpeed, u),
          lerp(a.reach60, b.reach60, u),
          lerp(a.reach90, b.reach90, u),
          lerp(a.reach120, b.reach120, u),
          lerp(a.downTwa, b.downTwa, u),
          lerp(a.downSpeed, b.downSpeed, u)};
}

// Boat speed (knots) at a true wind angle in [0, 180]; pinched inside the close-hauled angle it falls to nothing at 20.
inline double polarSpeed(const PolarRow& r, double twa) {
  twa = std::fabs(twa);
  if (twa < 20) return 0;
  if (twa < r.upTwa) return r.upSpeed * (twa - 20) / (r.upTwa - 20);
  struct P {
    double a, s;
  };
  const P pts[] = {{r.upTwa, r.upSpeed}, {60, r.reach60},      {90, r.reach90},
                   {120, r.reach120},   {r.downTwa, r.downSpeed}, {180, r.downSpeed * 0.93}};
  for (int i = 0; i < 5; ++i) {
    if (twa <= pts[i + 1].a) return lerp(pts[i].s, pts[i + 1].s, (twa - pts[i].a) / (pts[i + 1].a - pts[i].a));
  }
  return pts[5].s;
}

}  // namespace selvane::regatta
