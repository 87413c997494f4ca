/*
 * Great-circle distance, bearing and projection on a sphere, and line geometry built on top of
 * them. distanceMeters goes through distanceMetersCos to haversineTerm and haversineMeters, and
 * the cross-track and segment functions reuse the distance and bearing. NaN is screened in the
 * functions that take whole positions; the two haversine halves do no screening and would pass it
 * on. Nothing here keeps state.
 */
#include "engine/core/geodesy.h"

#include <cmath>
#include <numbers>

namespace selvane::geo {
namespace {

bool anyNaN(double a, double b, double c, double d) {
  return std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d);
}
bool anyNaN(LatLon a, LatLon b, LatLon c) {
  return anyNaN(a.lat, a.lon, b.lat, b.lon) || std::isnan(c.lat) || std::isnan(c.lon);
}

}  // namespace

double toRad(double deg) { return deg * std::numbers::pi / 180.0; }
double toDeg(double rad) { return rad * 180.0 / std::numbers::pi; }

double latitudeCos(double lat) { return std::cos(toRad(lat)); }

double distanceMeters(double lat1, double lon1, double lat2, double lon2) {
  if (anyNaN(lat1, lon1, lat2, lon2)) return 0;
  return distanceMetersCos(lat1, lon1, lat2, lon2, latitudeCos(lat1), latitudeCos(lat2));
}

double distanceMetersCos(double lat1, double lon1, double lat2, double lon2, double cosLat1, double cosLat2) {
  if (anyNaN(lat1, lon1, lat2, lon2)) return 0;
  return haversineMeters(haversineTerm(lat1, lon1, lat2, lon2, cosLat1, cosLat2));
}

double haversineTerm(double lat1, double lon1, double lat2, double lon2, double cosLat1, double cosLat2) {
  const double s1 = std::sin(toRad(lat2 - lat1) / 2);
  const double s2 = std::sin(toRad(lon2 - lon1) / 2);
  return s1 * s1 + cosLat1 * cosLat2 * s2 * s2;
}

// atan2 of the two roots is half the central angle: h = 0 gives 0 metres, h = 1 gives pi / 2 and
// so half the circumference. h must lie in [0, 1] for both roots to be real.
double haversineMeters(double h) { return kEarthRadiusM * 2 * std::atan2(std::sqrt(h), std::sqrt(1 - h)); }

double bearingDeg(double lat1, double lon1, double lat2, double lon2) {
  if (anyNaN(lat1, lon1, lat2, lon2)) return 0;
  const double p1 = toRad(lat1), p2 = toRad(lat2), dl = toRad(lon2 - lon1);
  const double y = std::sin(dl) * std::cos(p2);
  const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
  // atan2 yields -180 to 180, so 360 is added before fmod: -90 becomes 270, while 90 becomes 450
  // and folds back to 90.
  return std::fmod(toDeg(std::atan2(y, x)) + 360.0, 360.0);
}

LatLon destinationPoint(double lat, double lon, double distanceM, double bearing) {
  if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(distanceM) || !std::isfinite(bearing)) {
    return {std::isfinite(lat) ? lat : 0, std::isfinite(lon) ? lon : 0};
  }
  const double p1 = toRad(lat), l1 = toRad(lon), t = toRad(bearing), d = distanceM / kEarthRadiusM;
  const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(t));
  const double l2 = l1 + std::atan2(std::sin(t) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
  return {toDeg(p2), toDeg(l2)};
}

double sideOfLine(LatLon a, LatLon b, LatLon p) {
  if (anyNaN(a, b, p)) return 0;
  return (b.lon - a.lon) * (p.lat - a.lat) - (b.lat - a.lat) * (p.lon - a.lon);
}

double crossTrackMeters(LatLon p, LatLon a, LatLon b) {
  if (anyNaN(a, b, p)) return 0;
  const double d = distanceMeters(a.lat, a.lon, p.lat, p.lon);
  // The sine ignores whole turns, so the bearing difference needs no wrapping. With the line
  // running north and p due east of a, it is sin(90) and the result is +d.
  return d * std::sin(toRad(bearingDeg(a.lat, a.lon, p.lat, p.lon)) - toRad(bearingDeg(a.lat, a.lon, b.lat, b.lon)));
}

double distanceToSegmentMeters(LatLon p, LatLon a, LatLon b) {
  if (anyNaN(a, b, p)) return 0;
  const double dA = distanceMeters(p.lat, p.lon, a.lat, a.lon);
  const double dB = distanceMeters(p.lat, p.lon, b.lat, b.lon);
  const double kx = kMetresPerDegLat * std::cos(toRad(a.lat)), ky = kMetresPerDegLat;
  const double cx = (b.lon - a.lon) * kx, cy = (b.lat - a.lat) * ky;
  const double ux = (p.lon - a.lon) * kx, uy = (p.lat - a.lat) * ky;
  const double dot = ux * cx + uy * cy;
  // The dot product places p's foot along a-b in the flat frame. Zero or less is behind a; this
  // also catches a == b, where the line has no bearing to measure from.
  if (dot <= 0) return dA;
  if (cx * cx + cy * cy <= dot) return dB;
  return std::fabs(crossTrackMeters(p, a, b));
}

}  // namespace selvane::geo
