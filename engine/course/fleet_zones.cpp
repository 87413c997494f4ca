#include "engine/course/fleet_zones.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/course/course_shapes.h"
#include "engine/course/roles.h"

namespace selvane::course::fleet {
namespace {

double dist(geo::LatLon a, geo::LatLon b) { return geo::distanceMeters(a.lat, a.lon, b.lat, b.lon); }

double upperMedian(std::vector<double> v) {
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

int neededBoats(const RaceDoc& doc) {
  return std::max(kZoneMinBoats, static_cast<int>(std::ceil(static_cast<double>(doc.boats.size()) * kZoneFleetFraction)));
}

// Latitude alone bounds a great-circle distance from below: a fix this many degrees of latitude away is out of reach.
double latitudeReachDeg(double metres) { return metres / geo::kEarthRadiusM * 180 / std::numbers::pi; }

double fleetSize(const RaceDoc& doc) { return std::max<double>(1, static_cast<double>(doc.boats.size())); }

}  // namespace

std::vector<VisitPeak> zoneVisitPeaks(std::span<const TurnPoint> points, const EngineZone& zone) {
  std::vector<double> ts;
  for (const auto& p : points) {
    if (dist({p.lat, p.lon}, {zone.lat, zone.lon}) < kMarkClearM) ts.push_back(p.ts);
  }
  if (ts.empty()) return {};
  std::sort(ts.begin(), ts.end());
  const double t0 = ts.front();
  struct Bucket {
    double k;
    int n;
  };
  std::vector<Bucket> buckets;
  for (double t : ts) {
    const double k = std::floor((t - t0) / kVisitBucketMs);
    if (buckets.empty() || buckets.back().k != k) buckets.push_back({k, 0});
    buckets.back().n += 1;
  }
  int busiest = 0;
  for (const auto& b : buckets) busiest = std::max(busiest, b.n);
  std::vector<VisitPeak> peaks;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const int before = i > 0 ? buckets[i - 1].n : 0;
    const int after = i + 1 < buckets.size() ? buckets[i + 1].n : 0;
    const int n = buckets[i].n;
    if (n >= before && n >= after && n >= kVisitPeakFraction * busiest) {
      const double ts0 = t0 + buckets[i].k * kVisitBucketMs;
      peaks.push_back({ts0, ts0 + kVisitBucketMs, n});
    }
  }
  return peaks;
}

std::vector<TurnPoint> zoneTurnPoints(const RaceDoc& cleaned, const GunEstimate& gun) {
  return turnPoints(cleaned, gun.ts.value_or(0), cleaned.raceStage.endTs);
}

ZoneScan roundingZonesOf(const RaceDoc& cleaned, std::span<const TurnPoint> points) {
  ZoneScan scan;
  const int needed = neededBoats(cleaned);
  for (const auto& c : clusterTurnPoints(points, kTurnClusterM)) {
    if (c.boatCount < needed) continue;
    scan.zones.push_back({static_cast<int>(scan.zones.size()), c.center.lat, c.center.lon, c.boatCount});
  }
  for (const auto& z : scan.zones) {
    for (const auto& p : zoneVisitPeaks(points, z)) scan.visits.push_back({z.id, p.ts0, p.ts1, p.n});
  }
  return scan;
}

ZoneScan roundingZonesV2(const RaceDoc& cleaned, const GunEstimate& gun) {
  return roundingZonesOf(cleaned, zoneTurnPoints(cleaned, gun));
}

Mark2Probe probeMark2(const RaceDoc& cleaned, geo::LatLon probe, double from, std::optional<double> to,
                      double radiusM) {
  Mark2Probe r;
  std::vector<double> lats, lons, times;
  const double reach = latitudeReachDeg(radiusM);
  for (const auto& b : cleaned.boats) {
    const auto& f = b.fixes;
    const std::size_t n = f.size();
    bool passing = false, turning = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(f[i].ts >= from) || (to && !(f[i].ts <= *to))) continue;
      if (!(std::fabs(f[i].lat - probe.lat) < reach) || !(dist({f[i].lat, f[i].lon}, probe) < radiusM)) continue;
      passing = true;
      const auto& back = f[i >= kMark2TurnFixes ? i - kMark2TurnFixes : 0];
      const auto& front = f[std::min(n - 1, i + kMark2TurnFixes)];
      // A reference that sits on the fix itself (a track's end, a boat at rest) gives no direction: no turn there.
      if (dist({back.lat, back.lon}, {f[i].lat, f[i].lon}) == 0 ||
          dist({f[i].lat, f[i].lon}, {front.lat, front.lon}) == 0) {
        continue;
      }
      const double in = geo::bearingDeg(back.lat, back.lon, f[i].lat, f[i].lon);
      const double out = geo::bearingDeg(f[i].lat, f[i].lon, front.lat, front.lon);
      if (absAngleDiff(in, out) > kMark2TurnDeg) {
        turning = true;
        lats.push_back(f[i].lat);
        lons.push_back(f[i].lon);
        times.push_back(f[i].ts);
      }
    }
    r.passing += passing ? 1 : 0;
    r.turning += turning ? 1 : 0;
  }
  if (!lats.empty()) {
    r.medianPos = geo::LatLon{upperMedian(lats), upperMedian(lons)};
    r.medianTs = upperMedian(times);
  }
  return r;
}

std::optional<NamedMark> predictMark2(std::span<const NamedMark> marks, const RaceDoc& cleaned, const WindAxis& axis,
                                      const GunEstimate& gun, double leg1M) {
  const auto m1 = std::find_if(marks.begin(), marks.end(), [](const NamedMark& m) { return m.name == kMark1Name; });
  if (m1 == marks.end()) return std::nullopt;
  const GeometryChecks& g = geometryChecks();
  const double distance = g.leg1ToMark2Fraction * leg1M;
  const double radius = std::max(kLeg1NearFraction * leg1M, kMark2MinRadiusM);
  const double from = gun.ts.value_or(0);
  const auto to = cleaned.raceStage.endTs;
  const geo::LatLon p1 = geo::destinationPoint(m1->lat, m1->lon, distance, std::fmod(axis.deg + g.mark2TwaDeg, 360.0));
  const geo::LatLon p2 =
      geo::destinationPoint(m1->lat, m1->lon, distance, std::fmod(axis.deg - g.mark2TwaDeg + 360.0, 360.0));
  const Mark2Probe a = probeMark2(cleaned, p1, from, to, radius);
  const Mark2Probe b = probeMark2(cleaned, p2, from, to, radius);
  const Mark2Probe* better = nullptr;
  geo::LatLon at{};
  if (a.turning > 0) {
    better = &a;
    at = p1;
  }
  if (b.turning > 0 && (!better || b.turning > better->turning)) {
    better = &b;
    at = p2;
  }
  const double boats = fleetSize(cleaned);
  if (!better || better->turning < kHalfFleet * static_cast<double>(cleaned.boats.size())) return std::nullopt;
  NamedMark m;
  m.name = std::string(kMark2Name);
  const geo::LatLon pos = better->medianPos.value_or(at);
  m.lat = pos.lat;
  m.lon = pos.lon;
  m.confidence = std::min(1.0, better->turning / boats);
  m.boatsAgreeing = better->turning;
  m.predicted = true;
  m.visitTs = better->medianTs;
  return m;
}

std::vector<NamedMark> nameMarks(std::span<const EngineZone> zones, const RaceDoc& cleaned, const WindAxis& axis,
                                 const GunEstimate& gun) {
  const auto& line = cleaned.facts.startLine;
  if (!line || zones.empty()) return {};
  const geo::LatLon mid = midpoint(line->a, line->b);
  struct Candidate {
    const EngineZone* zone;
    double up, across, absUp, absAcross;
  };
  std::vector<Candidate> cand;
  for (const auto& z : zones) {
    if (dist(mid, {z.lat, z.lon}) < kMarkClearM) continue;
    const AxisOffsets o = axisOffsets(mid, axis.deg, {z.lat, z.lon});
    cand.push_back({&z, o.up, o.across, std::fabs(o.up), std::fabs(o.across)});
  }
  if (cand.empty()) return {};
  const double boats = fleetSize(cleaned);
  auto named = [&](const Candidate& c, std::string_view name) {
    NamedMark m;
    m.name = std::string(name);
    m.lat = c.zone->lat;
    m.lon = c.zone->lon;
    m.confidence = c.zone->boats / boats;
    m.boatsAgreeing = c.zone->boats;
    m.zoneId = c.zone->id;
    return m;
  };

  std::size_t m1 = 0;
  for (std::size_t k = 1; k < cand.size(); ++k) {
    if (cand[k].up > cand[m1].up) m1 = k;
  }
  const double leg1 = cand[m1].up;
  const geo::LatLon m1Pos{cand[m1].zone->lat, cand[m1].zone->lon};

  std::optional<std::size_t> m1a;
  for (std::size_t k = 0; k < cand.size(); ++k) {
    if (k == m1) continue;
    if (!(dist({cand[k].zone->lat, cand[k].zone->lon}, m1Pos) < kLeg1NearFraction * leg1)) continue;
    if (!(cand[k].zone->boats >= kHalfFleet * static_cast<double>(cleaned.boats.size()))) continue;
    if (!m1a || cand[k].absAcross < cand[*m1a].absAcross) m1a = k;
  }

  std::vector<std::size_t> rest;
  for (std::size_t k = 0; k < cand.size(); ++k) {
    if (k != m1 && (!m1a || k != *m1a)) rest.push_back(k);
  }
  std::optional<std::size_t> leeward;
  bool anyOnAxis = false;
  for (std::size_t k : rest) anyOnAxis = anyOnAxis || cand[k].absAcross < kLeg1NearFraction * leg1;
  for (std::size_t k : rest) {
    if (anyOnAxis && !(cand[k].absAcross < kLeg1NearFraction * leg1)) continue;
    if (!leeward || cand[k].absUp < cand[*leeward].absUp) leeward = k;
  }
  std::optional<std::size_t> outer;
  for (std::size_t k : rest) {
    if (leeward && k == *leeward) continue;
    if (!outer || cand[k].absAcross > cand[*outer].absAcross) outer = k;
  }

  std::vector<NamedMark> marks;
  marks.push_back(named(cand[m1], kMark1Name));
  if (m1a) marks.push_back(named(cand[*m1a], kMark1aName));
  if (leeward) marks.push_back(named(cand[*leeward], kLeewardGateName));
  if (outer) marks.push_back(named(cand[*outer], kOuterGateName));
  if (leeward && outer) {
    if (auto m2 = predictMark2(marks, cleaned, axis, gun, leg1)) {
      const bool clear = std::all_of(marks.begin(), marks.end(), [&](const NamedMark& m) {
        return dist({m.lat, m.lon}, {m2->lat, m2->lon}) >= kMarkClearM;
      });
      if (clear) marks.push_back(std::move(*m2));
    }
  }
  return marks;
}

}  // namespace selvane::course::fleet
