// Test-only: race documents for the fleet-derived course engine laid out in metres north and east of the reference
// point of tracks.h, so fixtures read as distances.
#pragma once

#include <string>
#include <vector>

#include "engine/course/fleet_clean.h"
#include "engine/testing/tracks.h"

namespace selvane::testing {

using course::fleet::EngineBoat;
using course::fleet::EngineFix;

inline EngineFix fixAt(double ts, double northM, double eastM) {
  const geo::LatLon p = at(northM, eastM);
  return {ts, p.lat, p.lon, kNaN, kNaN};
}

// A boat sailing straight from one point to another at one fix a second.
struct BoatPath {
  EngineBoat boat;
  double ts;

  BoatPath(std::string id, double t0, double northM, double eastM) : ts(t0) {
    boat.id = id;
    boat.sail = id;
    boat.fixes.push_back(fixAt(ts, northM, eastM));
  }
  // Straight to (northM, eastM) at speedMs metres a second, one fix every stepMs.
  BoatPath& to(double northM, double eastM, double speedMs = 5, double stepMs = 1000) {
    const EngineFix a = boat.fixes.back();
    const geo::LatLon b = at(northM, eastM);
    const double d = geo::distanceMeters(a.lat, a.lon, b.lat, b.lon);
    const double brg = geo::bearingDeg(a.lat, a.lon, b.lat, b.lon);
    const double step = speedMs * stepMs / 1000;
    const int n = static_cast<int>(d / step);
    for (int k = 1; k <= n; ++k) {
      ts += stepMs;
      const geo::LatLon p = geo::destinationPoint(a.lat, a.lon, k * step, brg);
      boat.fixes.push_back({ts, p.lat, p.lon, kNaN, kNaN});
    }
    if (d - n * step > 1e-6) {
      ts += stepMs;
      boat.fixes.push_back({ts, b.lat, b.lon, kNaN, kNaN});
    }
    return *this;
  }
  // Stays put (no fixes) for ms.
  BoatPath& wait(double ms) {
    ts += ms;
    const EngineFix last = boat.fixes.back();
    boat.fixes.push_back({ts, last.lat, last.lon, kNaN, kNaN});
    return *this;
  }
};

}  // namespace selvane::testing
