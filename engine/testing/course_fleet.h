// Test-only: a seeded windward-leeward fleet (two laps: start, windward mark, leeward gate, windward mark, finish),
// boats zig-zagging up and down with tacks and gybes of their own, for benchmarks and fleet-wide checks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/testing/tracks.h"

namespace selvane::testing {

struct CourseFleetSpec {
  int boats = 50;
  double hz = 1;                 // fixes per second
  double beatM = 2000;           // windward mark this far north of the start
  std::uint32_t seed = 1;
};

struct CourseFleet {
  std::vector<TestTrack> boats;
  geo::LatLon top, leftGate, rightGate;
};

namespace detail {
struct Lcg {
  std::uint32_t s;
  double next() {  // [0, 1)
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / 16777216.0;
  }
};
struct P {
  double n, e;
};
// Zig-zag from a to b with lateral excursions of 80..300 m.
inline void zigzag(std::vector<P>& out, P a, P b, Lcg& r) {
  const double dir = b.n > a.n ? 1 : -1;
  double n = a.n;
  double side = r.next() < 0.5 ? -1 : 1;
  while ((b.n - n) * dir > 400) {
    n += dir * (200 + 200 * r.next());
    out.push_back({n, b.e + side * (80 + 220 * r.next())});
    side = -side;
  }
  out.push_back(b);
}
}  // namespace detail

inline CourseFleet makeCourseFleet(const CourseFleetSpec& spec) {
  CourseFleet f;
  f.top = at(spec.beatM, 0);
  f.leftGate = at(100, -25);
  f.rightGate = at(100, 25);
  detail::Lcg r{spec.seed};
  const double dt = 1000 / spec.hz;
  for (int b = 0; b < spec.boats; ++b) {
    std::vector<detail::P> path{{0, -100 + 200 * r.next()}};
    for (int lap = 0; lap < 2; ++lap) {
      detail::zigzag(path, path.back(), {spec.beatM + 15, 12 * (r.next() - 0.5)}, r);
      path.push_back({spec.beatM + 10, -30});
      const double gateE = r.next() < 0.5 ? -40 : 40;
      detail::zigzag(path, path.back(), {85, gateE}, r);
      path.push_back({80, gateE * 0.8});
    }
    detail::zigzag(path, path.back(), {-10, 0}, r);
    TestTrack t;
    double ts = 1.7e12 + b * 2000 * r.next();
    const double upKn = 6.5 + r.next(), downKn = 9 + r.next();
    for (std::size_t k = 1; k < path.size(); ++k) {
      const geo::LatLon a = at(path[k - 1].n, path[k - 1].e), c = at(path[k].n, path[k].e);
      const double len = geo::distanceMeters(a.lat, a.lon, c.lat, c.lon);
      const double brg = geo::bearingDeg(a.lat, a.lon, c.lat, c.lon);
      const double kn = path[k].n > path[k - 1].n ? upKn : downKn;
      const double step = kn / 1.943844 * dt / 1000;
      for (double s = 0; s < len; s += step) {
        const geo::LatLon p = geo::destinationPoint(a.lat, a.lon, s, brg);
        t.add(ts, {p.lat + (r.next() - 0.5) * 2e-5, p.lon + (r.next() - 0.5) * 2e-5}, brg + 6 * (r.next() - 0.5),
              kn);
        ts += dt;
      }
    }
    f.boats.push_back(std::move(t));
  }
  return f;
}

}  // namespace selvane::testing
