// Measuring on the water: a spherical earth, degrees in, metres out.
// Each function gives a neutral result (0, or the start point) when a coordinate is NaN, so weak telemetry cannot
// stop an analysis. The page's wrappers turn a missing or non-numeric coordinate into NaN and null into 0.
#pragma once

#include <cmath>

#include "engine/core/app_constants.h"
#include "engine/core/missing.h"

namespace selvane::geo {

inline constexpr double kEarthRadiusM = constants::EARTH_RADIUS_M;
// The flat local frame: metres per degree of latitude (a degree of longitude is this times cos(latitude)).
inline constexpr double kMetresPerDegLat = constants::METRES_PER_DEG_LAT;

// A position in degrees. One not given is NaN, "no position", as the page's columns and RolePosition say it: (0, 0)
// is a real place (and a common fault of trackers that have no fix yet).
struct LatLon {
  double lat = core::kNaN;
  double lon = core::kNaN;

  bool known() const { return std::isfinite(lat) && std::isfinite(lon); }
};

double toRad(double deg);
double toDeg(double rad);

// Great-circle (haversine) distance in metres.
double distanceMeters(double lat1, double lon1, double lat2, double lon2);
// The cosine of a latitude in degrees, as the distance above takes it.
double latitudeCos(double lat);
// The same distance, bit for bit, from the latitudes' cosines (latitudeCos) a caller already has: a walk along a
// track has each fix's from the segment before, a scan from one point has that point's once.
double distanceMetersCos(double lat1, double lon1, double lat2, double lon2, double cosLat1, double cosLat2);
// The two halves of that distance for finite coordinates, for a caller that takes more than one measure of the same
// segment: the haversine term sin^2(dLat / 2) + cos(lat1) cos(lat2) sin^2(dLon / 2), and the distance from it.
double haversineTerm(double lat1, double lon1, double lat2, double lon2, double cosLat1, double cosLat2);
double haversineMeters(double h);
// Initial great-circle bearing from point 1 to point 2 in [0, 360).
double bearingDeg(double lat1, double lon1, double lat2, double lon2);
// The point reached after distance metres on the bearing; the longitude is not wrapped. When any argument is NaN or
// infinite: the start point with each non-finite coordinate replaced by 0.
LatLon destinationPoint(double lat, double lon, double distanceM, double bearing);
// Planar cross product on raw degrees: > 0 when p lies left of a -> b, < 0 right, 0 on the line.
double sideOfLine(LatLon a, LatLon b, LatLon p);
// Signed distance of p off the line a -> b in metres (plane approximation): positive right, negative left.
double crossTrackMeters(LatLon p, LatLon a, LatLon b);
// Distance from p to the segment a-b in metres, never negative.
double distanceToSegmentMeters(LatLon p, LatLon a, LatLon b);

}  // namespace selvane::geo
