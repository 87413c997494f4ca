#include "engine/core/geodesy.h"

#include <cmath>
#include <numbers>

namespace selvane::geo {

double toRad(double deg) { return deg * std::numbers::pi / 180.0; }
double toDeg(double rad) { return rad * 180.0 / std::numbers::pi; }

double distanceMeters(double lat1, double lon1, double lat2, double lon2) {
  if (std::isnan(lat1) || std::isnan(lon1) || std::isnan(lat2) || std::isnan(lon2)) return 0;
  const double dPhi = toRad(lat2 - lat1);
  const double dLam = toRad(lon2 - lon1);
  const double s1 = std::sin(dPhi / 2), s2 = std::sin(dLam / 2);
  const double h = s1 * s1 + std::cos(toRad(lat1)) * std::cos(toRad(lat2)) * s2 * s2;
  return kEarthRadiusM * 2 * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}

}  // namespace selvane::geo
