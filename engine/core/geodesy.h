// Measuring on the water: a spherical earth, degrees in, metres out.
// A coordinate that is NaN gives the neutral result instead of propagating.
#pragma once

namespace selvane::geo {

inline constexpr double kEarthRadiusM = 6371000.0;

double toRad(double deg);
double toDeg(double rad);

// Great-circle (haversine) distance in metres; 0 when any argument is NaN.
double distanceMeters(double lat1, double lon1, double lat2, double lon2);

}  // namespace selvane::geo
