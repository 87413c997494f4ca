#include "engine/course/fleet_clean.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/core/angles.h"
#include "engine/core/js_number.h"
#include "engine/core/stats.h"
#include "engine/course/roles.h"

namespace selvane::course::fleet {
namespace {

double dist(geo::LatLon a, geo::LatLon b) { return geo::distanceMeters(a.lat, a.lon, b.lat, b.lon); }
double dist(const EngineFix& a, const EngineFix& b) { return geo::distanceMeters(a.lat, a.lon, b.lat, b.lon); }
double brg(const EngineFix& a, const EngineFix& b) { return geo::bearingDeg(a.lat, a.lon, b.lat, b.lon); }

}  // namespace

std::string msText(double ts) { return core::numberToText(core::jsRound(ts)); }

std::string fixedText(double x, int decimals) {
  x += 0.0;  // -0 writes as 0, as toFixed does
  return fmt::format("{:.{}f}", core::roundTo(x, decimals), decimals);
}

geo::LatLon midpoint(geo::LatLon a, geo::LatLon b) { return {(a.lat + b.lat) / 2, (a.lon + b.lon) / 2}; }

AxisOffsets axisOffsets(geo::LatLon origin, double axisDeg, geo::LatLon p) {
  const double d = dist(origin, p);
  const double b = geo::bearingDeg(origin.lat, origin.lon, p.lat, p.lon);
  const double diff = geo::toRad(core::absAngleDiffDeg(b, axisDeg));
  const double s = core::angleDiffDeg(b, axisDeg) >= 0 ? 1 : -1;
  return {d * std::cos(diff), s * d * std::sin(diff)};
}

std::optional<double> segmentSpeedKn(const EngineFix& a, const EngineFix& b) {
  const double sec = (b.ts - a.ts) / 1000;
  if (!(sec > 0)) return std::nullopt;
  return dist(a, b) / sec * kKnotsPerMs;
}

namespace {

// speeds[i]: the speed from fix i to fix i + 1 (NaN when its time step is not positive).
SpikeResult dropSpikesWith(std::span<const EngineFix> fixes, std::span<const double> speeds, double thresholdKn) {
  SpikeResult r;
  r.fixes.reserve(fixes.size());
  const std::size_t n = fixes.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Judged against the neighbours as recorded, not the fixes kept so far; NaN compares false.
    if (i > 0 && i + 1 < n && speeds[i - 1] > thresholdKn && speeds[i] > thresholdKn) {
      ++r.rejected;
      continue;
    }
    r.fixes.push_back(fixes[i]);
  }
  return r;
}

std::vector<double> segmentSpeeds(std::span<const EngineFix> fixes) {
  std::vector<double> v(fixes.empty() ? 0 : fixes.size() - 1);
  for (std::size_t i = 0; i + 1 < fixes.size(); ++i) v[i] = segmentSpeedKn(fixes[i], fixes[i + 1]).value_or(NAN);
  return v;
}

}  // namespace

SpikeResult dropSpikes(std::span<const EngineFix> fixes, double thresholdKn) {
  const auto speeds = segmentSpeeds(fixes);
  return dropSpikesWith(fixes, speeds, thresholdKn);
}

Coverage trackCoverage(std::span<const EngineFix> fixes) {
  if (fixes.size() < 2) return {};
  double covered = 0, missing = 0, longest = 0;
  for (std::size_t i = 1; i < fixes.size(); ++i) {
    const double sec = (fixes[i].ts - fixes[i - 1].ts) / 1000;
    if (sec <= kCoverageGapSec) {
      covered += sec;
    } else {
      missing += sec;
      longest = std::max(longest, sec);
    }
  }
  Coverage c;
  const double total = covered + missing;
  if (total != 0) c.coveragePct = core::jsRound(covered / total * 100);
  c.longestGapSec = core::jsRound(longest);
  return c;
}

RaceDoc cleanTracks(const RaceDoc& doc) {
  std::vector<std::vector<double>> perBoat;
  perBoat.reserve(doc.boats.size());
  std::vector<double> speeds;
  for (const auto& b : doc.boats) {
    perBoat.push_back(segmentSpeeds(b.fixes));
    for (double s : perBoat.back()) {
      if (std::isfinite(s)) speeds.push_back(s);
    }
  }
  double p99 = 0;
  if (!speeds.empty()) {
    const std::size_t n = speeds.size();
    const std::size_t k = std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.99)));
    std::nth_element(speeds.begin(), speeds.begin() + static_cast<std::ptrdiff_t>(k), speeds.end());
    p99 = speeds[k];
  }
  const double threshold = std::max(kSpikeP99Factor * p99, kSpikeFloorKn);

  RaceDoc out;
  out.source = doc.source;
  out.facts = doc.facts;
  out.raceStage = doc.raceStage;
  out.boats.reserve(doc.boats.size());
  CleanSummary summary{0, p99, threshold};
  for (std::size_t k = 0; k < doc.boats.size(); ++k) {
    const EngineBoat& b = doc.boats[k];
    EngineBoat c;
    c.id = b.id;
    c.sail = b.sail;
    c.finishingTs = b.finishingTs;
    c.finishedTs = b.finishedTs;
    auto spikes = dropSpikesWith(b.fixes, perBoat[k], threshold);
    summary.rejected += spikes.rejected;
    c.fixes = std::move(spikes.fixes);
    const Coverage cov = trackCoverage(c.fixes);
    c.coveragePct = cov.coveragePct;
    c.longestGapSec = cov.longestGapSec;
    out.boats.push_back(std::move(c));
  }
  out.cleaned = summary;
  return out;
}

// --- Gun -----------------------------------------------------------------------------------------------------------

std::optional<PackSeries> packSeries(const RaceDoc& doc) {
  const auto& line = doc.facts.startLine;
  if (!line) return std::nullopt;
  const geo::LatLon mid = midpoint(line->a, line->b);
  const double lineBrg = geo::bearingDeg(line->a.lat, line->a.lon, line->b.lat, line->b.lon);
  PackSeries s;
  s.lineLengthM = dist(line->a, line->b);
  bool any = false;
  for (const auto& b : doc.boats) {
    for (const auto& f : b.fixes) {
      if (!any || f.ts < s.origin) s.origin = f.ts;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  std::map<std::int64_t, std::vector<double>> buckets;
  for (const auto& b : doc.boats) {
    auto it = buckets.end();
    for (const auto& f : b.fixes) {
      const auto k = static_cast<std::int64_t>(std::floor((f.ts - s.origin) / kPackBucketMs));
      if (it == buckets.end() || it->first != k) it = buckets.try_emplace(k).first;
      it->second.push_back(std::fabs(axisOffsets(mid, lineBrg, {f.lat, f.lon}).across));
    }
  }
  std::vector<double> medians;
  for (auto& [k, v] : buckets) {
    s.buckets.push_back(k);
    medians.push_back(core::upperMedianInPlace(v));
  }
  const std::size_t m = medians.size();
  s.smoothed.resize(m);
  std::vector<double> window;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t from = i >= 3 ? i - 3 : 0;
    const std::size_t to = std::min(m, from + kPackSmoothing);
    window.assign(medians.begin() + static_cast<std::ptrdiff_t>(from), medians.begin() + static_cast<std::ptrdiff_t>(to));
    s.smoothed[i] = core::upperMedianInPlace(window);
  }
  return s;
}

std::optional<double> packLeaveFromSeries(const PackSeries& s, std::optional<double> fromTs) {
  const std::size_t m = s.smoothed.size();
  const double packBelow = kPackFraction * s.lineLengthM;
  std::size_t start = m;
  for (std::size_t i = 0; i < m; ++i) {
    if (fromTs && s.origin + static_cast<double>(s.buckets[i]) * kPackBucketMs < *fromTs) continue;
    if (s.smoothed[i] < packBelow) {
      start = i;
      break;
    }
  }
  if (start == m) return std::nullopt;
  std::size_t tight = start;
  for (std::size_t i = start + 1; i < std::min(m, start + kTightestSearch); ++i) {
    if (s.smoothed[i] < s.smoothed[tight]) tight = i;
  }
  const double leaveAt = s.smoothed[tight] + kLeaveFraction * s.lineLengthM;
  for (std::size_t i = tight + 1; i < m; ++i) {
    if (s.smoothed[i] >= leaveAt) return s.origin + static_cast<double>(s.buckets[i]) * kPackBucketMs;
  }
  return std::nullopt;
}

std::optional<double> packLeaveTs(const RaceDoc& doc) {
  const auto s = packSeries(doc);
  return s ? packLeaveFromSeries(*s) : std::nullopt;
}

GunEstimate findGun(const RaceDoc& doc) {
  GunEstimate g;
  const auto series = packSeries(doc);
  auto pack = series ? packLeaveFromSeries(*series) : std::nullopt;
  const auto& stage = doc.raceStage.gunTs;
  if (stage && std::isfinite(*stage)) {
    g.ts = *stage;
    // After a general recall the fleet packed on the line and left it for the recalled start too: the pack that
    // checks the gun is the one just before it.
    if (pack && !(std::fabs(*pack - *stage) < kGunAgreeMs)) {
      if (const auto last = packLeaveFromSeries(*series, *stage - kGunAgreeMs)) pack = last;
    }
    const bool agree = pack && std::fabs(*pack - *stage) < kGunAgreeMs;
    g.how = "race_stage → in_progress at " + msText(*stage) + " ms";
    if (pack) g.how += " (fleet pack/leave " + std::string(agree ? "agrees" : "disagrees") + " at " + msText(*pack) + " ms)";
    g.confidence = agree ? 1 : 0.9;
    return g;
  }
  if (pack) {
    g.ts = *pack;
    g.how = "fleet pack/leave at " + msText(*pack) + " ms";
    g.confidence = 0.5;
    return g;
  }
  g.how = "no race_stage and no start line to pack against";
  g.confidence = 0;
  return g;
}

// --- Turns ---------------------------------------------------------------------------------------------------------

namespace {

// Distance tests against the turn baseline on a local flat frame around each fix, which agrees with the great-circle
// distance to far better than this share at these distances (2.5e-6 up to 79 degrees of latitude); only a pair within
// that band, or one nearer the poles, is measured exactly.
constexpr double kFlatTolerance = 1e-4;
constexpr double kFlatMinCos = 0.17;  // cos 80 degrees
// A fix less than this share of the baseline along the track from another is surely within the baseline of it: no
// straight line is longer than the track, and the flat frame is off by far less than the rest.
constexpr double kAlongShare = 0.99;

// What the baseline walks of one track share: the cosine of each fix's latitude, and the distance along the track to
// each fix (empty near the antimeridian, where the flat frame's longitudes jump and the bound does not hold).
struct TrackFrame {
  std::vector<double> cosLat, along;
  explicit TrackFrame(const std::vector<EngineFix>& f) : cosLat(f.size()) {
    bool bounded = true;
    for (std::size_t i = 0; i < f.size(); ++i) {
      cosLat[i] = std::cos(geo::toRad(f[i].lat));
      bounded = bounded && std::fabs(f[i].lon) < 179;
    }
    if (!bounded || f.empty()) return;
    along.resize(f.size());
    along[0] = 0;
    for (std::size_t i = 1; i < f.size(); ++i) along[i] = along[i - 1] + dist(f[i - 1], f[i]);
  }
};

class BaselineTest {
 public:
  BaselineTest(const std::vector<EngineFix>& f, const TrackFrame& frame, double baselineM)
      : f_(f), cosLat_(frame.cosLat), baselineM_(baselineM),
        lo_(baselineM * (1 - kFlatTolerance)), hi_(baselineM * (1 + kFlatTolerance)) {}
  // dist(f[j], f[i]) < the baseline
  bool near(std::size_t j, std::size_t i) const {
    if (cosLat_[i] < kFlatMinCos) return dist(f_[j], f_[i]) < baselineM_;
    const double y = geo::toRad(f_[j].lat - f_[i].lat) * geo::kEarthRadiusM;
    const double x = geo::toRad(f_[j].lon - f_[i].lon) * geo::kEarthRadiusM * cosLat_[i];
    const double d2 = x * x + y * y;
    if (d2 < lo_ * lo_) return true;
    if (d2 > hi_ * hi_) return false;
    return dist(f_[j], f_[i]) < baselineM_;
  }

 private:
  const std::vector<EngineFix>& f_;
  std::span<const double> cosLat_;
  double baselineM_, lo_, hi_;
};

// Whether a fix turns by more than an angle between the fixes one baseline behind and ahead of it. The walk from fix
// i each way stops at the first fix at least the baseline from it and minSpanMs or more apart in time, after `steps`
// fixes, at the last fix within spanMs, or at the track's end. The fixes it surely walks past (too close in time, or
// nearer along the track than the baseline) are passed over by indexes that only move on as i grows, so a fix costs
// a few distance tests however densely the boat reports. Fixes are asked about in increasing order.
class TurnTest {
 public:
  TurnTest(const std::vector<EngineFix>& f, const TrackFrame& frame, double baselineM, int steps, double spanMs,
           double angleDeg, double minSpanMs = 0)
      : f_(f), along_(frame.along), test_(f, frame, baselineM), alongM_(kAlongShare * baselineM),
        steps_(static_cast<std::size_t>(steps)), spanMs_(spanMs), minSpanMs_(minSpanMs), angleDeg_(angleDeg) {}

  bool turns(std::size_t i) {
    const std::size_t back = backFrom(i);
    if (test_.near(back, i)) return false;
    const std::size_t front = frontFrom(i);
    if (test_.near(front, i)) return false;
    return core::absAngleDiffDeg(brg(f_[back], f_[i]), brg(f_[i], f_[front])) > angleDeg_;
  }

 private:
  // 0 < i: the fix the walk back from i stops at.
  std::size_t backFrom(std::size_t i) {
    const auto& f = f_;
    while (spanBegin_ < i && f[i].ts - f[spanBegin_].ts > spanMs_) ++spanBegin_;
    while (soonBegin_ < i && f[i].ts - f[soonBegin_].ts >= minSpanMs_) ++soonBegin_;
    if (along_.empty()) {
      nearBegin_ = i;
    } else {
      while (nearBegin_ < i && along_[i] - along_[nearBegin_] >= alongM_) ++nearBegin_;
    }
    // The walk passes every fix from min(soonBegin_, nearBegin_) on, and stops at `stop` at the latest.
    std::size_t stop = i > steps_ ? i - steps_ : 0;
    if (spanBegin_ > 0) stop = std::max(stop, spanBegin_ - 1);
    for (std::size_t j = std::min({i, soonBegin_, nearBegin_}); j > stop + 1;) {
      --j;
      if (!test_.near(j, i)) return j;
    }
    return stop;
  }

  // i + 1 < size: the fix the walk ahead from i stops at.
  std::size_t frontFrom(std::size_t i) {
    const auto& f = f_;
    const std::size_t n = f.size();
    spanEnd_ = std::max(spanEnd_, i + 1);
    while (spanEnd_ < n && f[spanEnd_].ts - f[i].ts <= spanMs_) ++spanEnd_;
    soonEnd_ = std::max(soonEnd_, i + 1);
    while (soonEnd_ < n && f[soonEnd_].ts - f[i].ts < minSpanMs_) ++soonEnd_;
    nearEnd_ = std::max(nearEnd_, i + 1);
    if (!along_.empty()) {
      while (nearEnd_ < n && along_[nearEnd_] - along_[i] < alongM_) ++nearEnd_;
    }
    const std::size_t stop = std::min({n - 1, steps_ < n ? i + steps_ : n, spanEnd_});
    for (std::size_t j = std::max(soonEnd_, nearEnd_); j < stop; ++j) {
      if (!test_.near(j, i)) return j;
    }
    return stop;
  }

  const std::vector<EngineFix>& f_;
  std::span<const double> along_;
  BaselineTest test_;
  double alongM_;
  std::size_t steps_;
  double spanMs_, minSpanMs_, angleDeg_;
  // Behind fix i: the first fix within spanMs, the first less than minSpanMs back, the first surely within the
  // baseline. Ahead: the first past spanMs, the first minSpanMs or more on, the first perhaps beyond the baseline.
  std::size_t spanBegin_ = 0, soonBegin_ = 0, nearBegin_ = 0, spanEnd_ = 0, soonEnd_ = 0, nearEnd_ = 0;
};

// The fixes of every boat, its first and last left out, with from <= ts <= to that `turns` picks, as turn points;
// turnsOf(fixes, frame) makes the test of one boat, asked about its fixes in increasing order.
template <class TurnsOf>
std::vector<TurnPoint> pointsWhere(const RaceDoc& doc, double from, std::optional<double> to, TurnsOf&& turnsOf) {
  std::vector<TurnPoint> out;
  for (std::size_t bi = 0; bi < doc.boats.size(); ++bi) {
    const auto& f = doc.boats[bi].fixes;
    const std::size_t n = f.size();
    if (n < 3) continue;
    const TrackFrame frame(f);
    auto turns = turnsOf(f, frame);
    for (std::size_t i = 1; i + 1 < n; ++i) {
      if (!(f[i].ts >= from) || (to && !(f[i].ts <= *to))) continue;
      if (turns(i)) out.push_back({f[i].lat, f[i].lon, f[i].ts, static_cast<int>(bi)});
    }
  }
  return out;
}

}  // namespace

std::vector<TurnPoint> turnPoints(const RaceDoc& doc, double from, std::optional<double> to) {
  return pointsWhere(doc, from, to, [](const std::vector<EngineFix>& f, const TrackFrame& frame) {
    return [sharp = TurnTest(f, frame, kTurnBaselineM, kTurnBaselineSteps, std::numeric_limits<double>::infinity(),
                             kTurnAngleDeg),
            wide = TurnTest(f, frame, kTurnWideBaselineM, std::numeric_limits<int>::max(), kTurnWideSpanMs,
                            kTurnAngleDeg, kTurnWideMinMs)](std::size_t i) mutable {
      return sharp.turns(i) || wide.turns(i);
    };
  });
}

std::vector<TurnPoint> bendPoints(const RaceDoc& doc) {
  return pointsWhere(doc, -std::numeric_limits<double>::infinity(), std::nullopt,
                     [](const std::vector<EngineFix>& f, const TrackFrame& frame) {
                       return [wide = TurnTest(f, frame, kTurnWideBaselineM, std::numeric_limits<int>::max(),
                                               kTurnWideSpanMs, kBendAngleDeg)](std::size_t i) mutable {
                         return wide.turns(i);
                       };
                     });
}

namespace {

// Clusters indexed by a grid of cells wider than the radius, so a point only measures the clusters of its own and
// the eight neighbouring cells; the first-created cluster in reach still wins, as with a plain scan.
class ClusterGrid {
 public:
  ClusterGrid(std::span<const TurnPoint> points, double radiusM) {
    double maxAbsLat = 0, maxAbsLon = 0;
    for (const auto& p : points) {
      maxAbsLat = std::max(maxAbsLat, std::fabs(p.lat));
      maxAbsLon = std::max(maxAbsLon, std::fabs(p.lon));
    }
    // Near the poles or the antimeridian a degree grid does not bound the distance: scan all clusters there.
    enabled_ = maxAbsLat < 80 && maxAbsLon < 179 && radiusM > 0 && std::isfinite(radiusM);
    const double radiusDeg = radiusM / geo::kEarthRadiusM * 180 / std::numbers::pi;
    // 1.5 x the radius covers the spherical terms the flat bounds leave out.
    cellLat_ = 1.5 * radiusDeg;
    cellLon_ = cellLat_ / std::cos(geo::toRad(std::min(89.0, maxAbsLat + 1)));
  }

  bool enabled() const { return enabled_; }

  template <class F>
  void forNear(geo::LatLon p, F&& f) const {
    const auto [cy, cx] = cell(p);
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        const auto it = cells_.find(key(cy + dy, cx + dx));
        if (it == cells_.end()) continue;
        for (int id : it->second) f(id);
      }
    }
  }

  void insert(int id, geo::LatLon p) {
    const auto [cy, cx] = cell(p);
    cells_[key(cy, cx)].push_back(id);
  }

  void move(int id, geo::LatLon from, geo::LatLon to) {
    const auto a = cell(from), b = cell(to);
    if (a == b) return;
    auto& v = cells_[key(a.first, a.second)];
    v.erase(std::find(v.begin(), v.end(), id));
    cells_[key(b.first, b.second)].push_back(id);
  }

 private:
  std::pair<std::int64_t, std::int64_t> cell(geo::LatLon p) const {
    return {static_cast<std::int64_t>(std::floor(p.lat / cellLat_)),
            static_cast<std::int64_t>(std::floor(p.lon / cellLon_))};
  }
  static std::int64_t key(std::int64_t y, std::int64_t x) { return y * 4000003 + x; }

  bool enabled_ = false;
  double cellLat_ = 1, cellLon_ = 1;
  std::unordered_map<std::int64_t, std::vector<int>> cells_;
};

}  // namespace

std::vector<TurnCluster> clusterTurnPoints(std::span<const TurnPoint> points, double radiusM) {
  std::vector<TurnCluster> clusters;
  ClusterGrid grid(points, radiusM);
  for (const auto& p : points) {
    const geo::LatLon pos{p.lat, p.lon};
    int chosen = -1;
    if (grid.enabled()) {
      grid.forNear(pos, [&](int id) {
        if ((chosen < 0 || id < chosen) && dist(clusters[static_cast<std::size_t>(id)].center, pos) < radiusM) {
          chosen = id;
        }
      });
    } else {
      for (std::size_t k = 0; k < clusters.size(); ++k) {
        if (dist(clusters[k].center, pos) < radiusM) {
          chosen = static_cast<int>(k);
          break;
        }
      }
    }
    if (chosen < 0) {
      TurnCluster c;
      c.center = pos;
      c.sumLat = p.lat;
      c.sumLon = p.lon;
      c.n = 1;
      c.boats.push_back(p.boat);
      c.boatCount = 1;
      c.ts0 = c.ts1 = p.ts;
      clusters.push_back(std::move(c));
      if (grid.enabled()) grid.insert(static_cast<int>(clusters.size() - 1), pos);
      continue;
    }
    TurnCluster& c = clusters[static_cast<std::size_t>(chosen)];
    const geo::LatLon before = c.center;
    c.sumLat += p.lat;
    c.sumLon += p.lon;
    c.n += 1;
    c.center = {c.sumLat / c.n, c.sumLon / c.n};
    if (std::find(c.boats.begin(), c.boats.end(), p.boat) == c.boats.end()) {
      c.boats.push_back(p.boat);
      c.boatCount = static_cast<int>(c.boats.size());
    }
    c.ts0 = std::min(c.ts0, p.ts);
    c.ts1 = std::max(c.ts1, p.ts);
    if (grid.enabled()) grid.move(chosen, before, c.center);
  }
  return clusters;
}

std::optional<TurnCluster> windwardClusterOf(std::span<const TurnPoint> points, geo::LatLon mid) {
  std::vector<TurnCluster> kept;
  for (auto& c : clusterTurnPoints(points, kTurnClusterM)) {
    if (c.boatCount >= kWindwardMinBoats) kept.push_back(std::move(c));
  }
  if (kept.empty()) return std::nullopt;
  double far = 0;
  for (const auto& c : kept) far = std::max(far, dist(mid, c.center));
  std::vector<const TurnCluster*> candidates;
  for (const auto& c : kept) {
    if (dist(mid, c.center) > kWindwardFarFraction * far) candidates.push_back(&c);
  }
  if (candidates.empty()) {
    for (const auto& c : kept) candidates.push_back(&c);
  }
  auto busiest = [&] {
    const TurnCluster* most = candidates.front();
    for (const auto* c : candidates) {
      if (c->boatCount > most->boatCount) most = c;
    }
    return most;
  };
  // Only the places nearly as far as the farthest busy one: not the layline tacks below Mark 1.
  const TurnCluster* most = busiest();
  double reach = 0;
  for (const auto* c : candidates) {
    if (c->boatCount >= kWindwardUpperFraction * most->boatCount) reach = std::max(reach, dist(mid, c->center));
  }
  std::erase_if(candidates,
                [&](const TurnCluster* c) { return !(dist(mid, c->center) >= kWindwardRivalFraction * reach); });
  most = busiest();
  // When the fleet first turned there: the upper median of each boat's first turn within the cluster radius.
  auto firstPass = [&](const TurnCluster& c) {
    std::map<int, double> first;
    for (const auto& p : points) {
      if (!(dist(c.center, {p.lat, p.lon}) < kTurnClusterM)) continue;
      auto [it, fresh] = first.emplace(p.boat, p.ts);
      if (!fresh) it->second = std::min(it->second, p.ts);
    }
    std::vector<double> ts;
    for (const auto& [boat, t] : first) ts.push_back(t);
    std::sort(ts.begin(), ts.end());
    return ts.empty() ? std::numeric_limits<double>::infinity() : ts[ts.size() / 2];
  };
  const TurnCluster* best = most;
  double bestTs = firstPass(*most);
  for (const auto* c : candidates) {
    if (c == most || !(c->boatCount >= kWindwardRivalFraction * most->boatCount)) continue;
    if (!(dist(mid, c->center) >= kWindwardRivalFraction * dist(mid, most->center))) continue;
    const double ts = firstPass(*c);
    if (ts < bestTs) {
      best = c;
      bestTs = ts;
    }
  }
  return *best;
}

std::optional<TurnCluster> windwardCluster(const RaceDoc& doc, double gunTs, geo::LatLon mid) {
  return windwardClusterOf(turnPoints(doc, gunTs, doc.raceStage.endTs), mid);
}

std::vector<WindAxis> windAxisOf(const RaceDoc& doc, const GunEstimate& gun, std::span<const TurnPoint> points) {
  if (!gun.ts || !doc.facts.startLine) return {};
  const geo::LatLon mid = midpoint(doc.facts.startLine->a, doc.facts.startLine->b);
  const auto c = windwardClusterOf(points, mid);
  if (!c) return {};
  WindAxis a;
  a.fromTs = *gun.ts;
  a.deg = geo::bearingDeg(mid.lat, mid.lon, c->center.lat, c->center.lon);
  a.how = "start-line midpoint → " + std::to_string(c->boatCount) + " boats turning at (" +
          fixedText(c->center.lat, 5) + ", " + fixedText(c->center.lon, 5) + ")";
  return {a};
}

std::vector<WindAxis> windAxis(const RaceDoc& doc, const GunEstimate& gun) {
  if (!gun.ts || !doc.facts.startLine) return {};
  return windAxisOf(doc, gun, turnPoints(doc, *gun.ts, doc.raceStage.endTs));
}

}  // namespace selvane::course::fleet
