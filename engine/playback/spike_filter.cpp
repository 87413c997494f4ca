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

// Haversine in its arcsine form, as the spike test has always measured, from the haversine term of the segment.
double spikeDistanceM(double h) { return 2 * geo::kEarthRadiusM * std::asin(std::sqrt(std::min(1.0, h))); }

// The haversine term of the segment from fix a to fix b; cosA and cosB are the cosines of the two latitudes, which a
// walk along a track has from the segment before.
double termOf(const Fixes& f, std::size_t a, std::size_t b, double cosA, double cosB) {
  return geo::haversineTerm(f.lat[a], f.lon[a], f.lat[b], f.lon[b], cosA, cosB);
}

// Knots from a distance (m) covered in dt seconds.
double speedKn(double distanceM, double dt) { return distanceM / dt * kKnotsPerMps; }

}  // namespace

double latitudeCos(double lat) { return std::cos(geo::toRad(lat)); }

double segmentKn(const Fixes& f, std::size_t a, std::size_t b, double cosA, double cosB) {
  const double dt = (f.ts[b] - f.ts[a]) / 1000;
  if (!(dt > 0)) return NAN;
  return speedKn(spikeDistanceM(termOf(f, a, b, cosA, cosB)), dt);
}

SegmentMeasure measureSegment(const Fixes& f, std::size_t a, std::size_t b, double cosA, double cosB) {
  const double h = termOf(f, a, b, cosA, cosB);
  const double dt = (f.ts[b] - f.ts[a]) / 1000;
  return {dt > 0 ? speedKn(spikeDistanceM(h), dt) : NAN, geo::haversineMeters(h)};
}

namespace {

// Speed from fix a to fix b (knots), or NaN when b is not later than a.
double spikeSpeedKn(const Fixes& f, std::size_t a, std::size_t b) {
  return segmentKn(f, a, b, latitudeCos(f.lat[a]), latitudeCos(f.lat[b]));
}

}  // namespace

SpikeScan scanSpikes(const std::vector<Track>& tracks, const std::vector<const std::vector<double>*>& measured) {
  SpikeScan scan;
  scan.slowSegment.resize(tracks.size());
  // The segments fast enough that the fleet's percentile would lift the threshold above the floor, and the count of
  // all that have a speed: the slower ones all lie below these, so the percentile, where it is one of these, is found
  // among them alone.
  std::vector<double> fast;
  std::size_t n = 0;
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    const Track& t = tracks[k];
    const Fixes& f = t.fixes;
    if (t.isMark || t.isRC || f.size() < 2) continue;
    std::vector<char>& slow = scan.slowSegment[k];
    slow.assign(f.size(), 0);
    // A segment not later than its start (NaN) counts for neither.
    const auto take = [&](std::size_t i, double s) {
      if (std::isfinite(s)) {
        ++n;
        if (course::fleet::kSpikeP99Factor * s > kSpikeKn) fast.push_back(s);
      }
      slow[i] = s <= kSpikeKn;
    };
    const std::vector<double>* known = k < measured.size() ? measured[k] : nullptr;
    if (known && known->size() == f.size()) {
      for (std::size_t i = 1; i < f.size(); ++i) take(i, (*known)[i]);
      continue;
    }
    double cosPrev = latitudeCos(f.lat[0]);
    for (std::size_t i = 1; i < f.size(); ++i) {
      const double cosAt = latitudeCos(f.lat[i]);
      take(i, segmentKn(f, i - 1, i, cosPrev, cosAt));
      cosPrev = cosAt;
    }
  }
  // A percentile of a handful of segments is their fastest one, the spike itself: too few to follow the fleet.
  if (n < kSpikeFleetMinSegments) {
    scan.thresholdKn = kSpikeKn;
    return scan;
  }
  const std::size_t k = std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.99)));
  // The fast segments are the top of the order: with no more of them than lie above the percentile's place, the
  // percentile is not one of them and the floor stands, without finding the percentile itself.
  if (fast.size() <= n - 1 - k) {
    scan.thresholdKn = kSpikeKn;
    return scan;
  }
  const std::size_t at = k - (n - fast.size());  // the percentile's place among the fast ones
  std::nth_element(fast.begin(), fast.begin() + static_cast<std::ptrdiff_t>(at), fast.end());
  scan.thresholdKn = std::max(kSpikeKn, course::fleet::kSpikeP99Factor * fast[at]);
  return scan;
}

void removeSpikes(Fixes& f, double thresholdKn, const std::vector<char>& slowSegment) {
  if (f.size() < 2) return;
  // A segment no faster than the floor is no spike under any threshold at or above it; others are measured.
  const bool flagged = slowSegment.size() == f.size() && thresholdKn >= kSpikeKn;
  const auto slow = [&](std::size_t a, std::size_t b) { return flagged && b == a + 1 && slowSegment[b]; };
  const auto spike = [&](std::size_t a, std::size_t b) { return !slow(a, b) && spikeSpeedKn(f, a, b) > thresholdKn; };
  const auto plausible = [&](std::size_t a, std::size_t b) {
    return slow(a, b) || spikeSpeedKn(f, a, b) <= thresholdKn;
  };
  // Kept as the reference, a first fix kilometres off would throw away every good fix until the boat seemed slow
  // enough to have come from it.
  std::size_t first = 0;
  while (first + 2 < f.size() && spike(first, first + 1) && plausible(first + 1, first + 2)) ++first;
  // Spikes are rare: the dropped fixes are listed, and most tracks keep all theirs without a copy.
  std::vector<std::size_t> dropped;
  for (std::size_t i = 0; i < first; ++i) dropped.push_back(i);
  std::size_t last = first;
  for (std::size_t i = first + 1; i < f.size(); ++i) {
    if (spike(last, i)) {
      dropped.push_back(i);
      continue;
    }
    last = i;
  }
  if (dropped.empty()) return;
  Fixes k;
  k.reserve(f.size() - dropped.size());
  auto next = dropped.begin();
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (next != dropped.end() && *next == i) {
      ++next;
      continue;
    }
    k.push(f.ts[i], f.lat[i], f.lon[i], f.cog[i], f.sog[i], f.heel[i], f.trim[i], f.status[i], f.stage[i]);
  }
  f = std::move(k);
}

}  // namespace selvane::playback::detail
