#include "engine/playback/spike_filter.h"

#include <algorithm>
#include <cmath>

#include "engine/core/geodesy.h"
#include "engine/course/fleet_clean.h"

namespace selvane::playback::detail {

namespace {

// The floor and the share of the fleet's speed the fleet-derived engine uses, so both engines drop the same fixes.
constexpr double kSpikeKn = course::fleet::kSpikeFloorKn;
constexpr std::size_t kSpikeFleetMinSegments = 1000;
constexpr double kKnotsPerMps = 1.943844;

// Haversine in its arcsine form, as the spike test has always measured.
double spikeDistanceM(double lat1, double lon1, double lat2, double lon2) {
  const double dPhi = geo::toRad(lat2 - lat1), dLam = geo::toRad(lon2 - lon1);
  const double h = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                   std::cos(geo::toRad(lat1)) * std::cos(geo::toRad(lat2)) * std::sin(dLam / 2) * std::sin(dLam / 2);
  return 2 * geo::kEarthRadiusM * std::asin(std::sqrt(std::min(1.0, h)));
}

// Speed from fix a to fix b (knots), or NaN when b is not later than a.
double spikeSpeedKn(const Fixes& f, std::size_t a, std::size_t b) {
  const double dt = (f.ts[b] - f.ts[a]) / 1000;
  return dt > 0 ? spikeDistanceM(f.lat[a], f.lon[a], f.lat[b], f.lon[b]) / dt * kKnotsPerMps : NAN;
}

}  // namespace

double spikeThresholdKn(const std::vector<Track>& tracks) {
  std::vector<double> speeds;
  for (const auto& t : tracks) {
    if (t.isMark || t.isRC) continue;
    for (std::size_t i = 1; i < t.fixes.size(); ++i) {
      const double s = spikeSpeedKn(t.fixes, i - 1, i);
      if (std::isfinite(s)) speeds.push_back(s);
    }
  }
  // A percentile of a handful of segments is their fastest one, the spike itself: too few to follow the fleet.
  if (speeds.size() < kSpikeFleetMinSegments) return kSpikeKn;
  const std::size_t n = speeds.size();
  const std::size_t k = std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.99)));
  std::nth_element(speeds.begin(), speeds.begin() + static_cast<std::ptrdiff_t>(k), speeds.end());
  return std::max(kSpikeKn, course::fleet::kSpikeP99Factor * speeds[k]);
}

void removeSpikes(Fixes& f, double thresholdKn) {
  if (f.size() < 2) return;
  // Kept as the reference, a first fix kilometres off would throw away every good fix until the boat seemed slow
  // enough to have come from it.
  std::size_t first = 0;
  while (first + 2 < f.size() && spikeSpeedKn(f, first, first + 1) > thresholdKn &&
         spikeSpeedKn(f, first + 1, first + 2) <= thresholdKn)
    ++first;
  std::vector<std::size_t> keep{first};
  for (std::size_t i = first + 1; i < f.size(); ++i) {
    if (spikeSpeedKn(f, keep.back(), i) > thresholdKn) continue;
    keep.push_back(i);
  }
  if (keep.size() == f.size()) return;
  Fixes k;
  k.reserve(keep.size());
  for (std::size_t i : keep)
    k.push(f.ts[i], f.lat[i], f.lon[i], f.cog[i], f.sog[i], f.heel[i], f.trim[i], f.status[i], f.stage[i]);
  f = std::move(k);
}

}  // namespace selvane::playback::detail
