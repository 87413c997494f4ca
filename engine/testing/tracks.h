// Test-only tracks laid out in metres around a reference point, kept as the columns the engine takes.
#pragma once

#include <cmath>
#include <vector>

#include "engine/core/geodesy.h"
#include "engine/core/missing.h"
#include "engine/course/fixes.h"

namespace selvane::testing {

using core::kNaN;
// A reference point on open water (degrees).
inline constexpr double kRefLat = 45.0;
inline constexpr double kRefLon = 5.0;

// The point northM north and eastM east of the reference point.
inline geo::LatLon at(double northM, double eastM) {
  const geo::LatLon n = geo::destinationPoint(kRefLat, kRefLon, std::fabs(northM), northM < 0 ? 180 : 0);
  return geo::destinationPoint(n.lat, n.lon, std::fabs(eastM), eastM < 0 ? 270 : 90);
}

struct TestTrack {
  std::vector<double> ts, lat, lon, cog, sog;

  TestTrack& add(double t, geo::LatLon p, double c = kNaN, double s = kNaN) {
    ts.push_back(t);
    lat.push_back(p.lat);
    lon.push_back(p.lon);
    cog.push_back(c);
    sog.push_back(s);
    return *this;
  }
  // A fix at (northM, eastM) metres from the reference point.
  TestTrack& addAt(double t, double northM, double eastM, double c = kNaN, double s = kNaN) {
    return add(t, at(northM, eastM), c, s);
  }
  course::FixColumns view() const { return {ts, lat, lon, cog, sog}; }
};

}  // namespace selvane::testing
