#include "engine/start/start_analysis.h"

#include <algorithm>
#include <cmath>

#include "engine/wind/numbers.h"

namespace selvane::start {
namespace {

using wind::kNaN;
using wind::roundTo;
using wind::roundWhole;

geo::LatLon at(const wind::FixColumns& f, size_t i) { return {f.lat[i], f.lon[i]}; }

// Index of the fix nearest the gun (the earlier one on equal differences), or size() when there are no fixes.
size_t nearestFix(const wind::FixColumns& f, double g) {
  const size_t n = f.size();
  if (n == 0) return n;
  const size_t after = f.lowerBound(g);  // first fix at or after the gun
  if (after == 0) return 0;
  size_t before = after - 1;
  while (before > 0 && f.ts[before - 1] == f.ts[before]) --before;
  if (after == n) return before;
  return (g - f.ts[before] <= f.ts[after] - g) ? before : after;
}

// Where the boat was at the gun: between the fixes around it, when each lies within `reach` of the gun; else the one
// fix that does; nothing when neither does.
std::optional<geo::LatLon> positionAtGun(const wind::FixColumns& f, double g, double reach) {
  const size_t n = f.size();
  const size_t after = f.lowerBound(g);
  const bool hasAfter = after < n && f.ts[after] - g <= reach && std::isfinite(f.lat[after]);
  const bool hasBefore = after > 0 && g - f.ts[after - 1] <= reach && std::isfinite(f.lat[after - 1]);
  if (hasAfter && (f.ts[after] == g || !hasBefore)) return at(f, after);
  if (!hasBefore) return std::nullopt;
  if (!hasAfter) return at(f, after - 1);
  const size_t b = after - 1;
  const double u = (g - f.ts[b]) / (f.ts[after] - f.ts[b]);
  return geo::LatLon{f.lat[b] + (f.lat[after] - f.lat[b]) * u, f.lon[b] + (f.lon[after] - f.lon[b]) * u};
}

double crossingTime(const wind::FixColumns& f, size_t cur, double dp, double dc) {
  const double prev = f.ts[cur - 1];
  return roundWhole(prev + (f.ts[cur] - prev) * dp / (dp - dc));
}

// Time of the boat's crossing, searching forward from the gun (not over) or backward (over); NaN when none.
double findCrossing(const wind::FixColumns& f, double g, const StartLine& line, bool over) {
  const size_t n = f.size();
  if (!over) {
    double dPrev = kNaN;
    for (size_t i = std::max<size_t>(1, f.lowerBound(g)); i < n; ++i) {
      if (f.ts[i] > g + kCrossingReachMs) break;
      if (std::isnan(dPrev)) dPrev = signedDistanceToLine(at(f, i - 1), line);
      const double d = signedDistanceToLine(at(f, i), line);
      if (dPrev >= 0 && d < 0) return crossingTime(f, i, dPrev, d);
      dPrev = d;
    }
    return kNaN;
  }
  // From the pair around the gun back: over at the gun, a boat that crossed in the last fix interval before it crossed
  // between the last fix before the gun and the first after.
  double dCur = kNaN;
  for (size_t i = std::min(n, f.upperBound(g) + 1); i-- > 1;) {
    if (f.ts[i] < g - kCrossingReachMs) break;
    if (std::isnan(dCur)) dCur = signedDistanceToLine(at(f, i), line);
    const double dp = signedDistanceToLine(at(f, i - 1), line);
    if (dp >= 0 && dCur < 0) return std::min(g, crossingTime(f, i, dp, dCur));
    dCur = dp;
  }
  return kNaN;
}

}  // namespace

double signedDistanceToLine(geo::LatLon p, const StartLine& line) { return geo::crossTrackMeters(p, line.pin, line.rc); }

std::vector<StartFacts> analyseStart(std::span<const StartTrack> tracks, double g, const StartLine& line) {
  std::vector<StartFacts> out;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const StartTrack& tr = tracks[t];
    if (tr.isMark || tr.isRC) continue;
    const wind::FixColumns& f = tr.fixes;
    const size_t k = nearestFix(f, g);
    if (k == f.size() || std::isnan(f.lat[k]) || std::fabs(f.ts[k] - g) > kNearestFixWithinMs) continue;
    // The side at the gun is read across a gap in the fixes (a boat does not cross and cross back unseen); where it
    // was, how fast and how far from the ends only from fixes close to the gun.
    const std::optional<geo::LatLon> side = positionAtGun(f, g, kNearestFixWithinMs);
    if (!side) continue;
    const std::optional<geo::LatLon> atGun = positionAtGun(f, g, kGunFixWithinMs);
    StartFacts s;
    s.track = t;
    s.isOver = signedDistanceToLine(atGun ? *atGun : *side, line) < 0;
    const double cross = findCrossing(f, g, line, s.isOver);
    if (!std::isnan(cross)) s.secondsToLine = roundTo((cross - g) / 1000, 2);
    if (atGun) {
      const geo::LatLon p = *atGun;
      s.dtlAtGun = roundTo(signedDistanceToLine(p, line), 1);
      s.sogAtGun = std::isfinite(f.sog[k]) ? roundTo(f.sog[k], 2) : kNaN;
      s.cogAtGun = std::isfinite(f.cog[k]) ? roundWhole(f.cog[k]) : kNaN;
      const double toPin = geo::distanceMeters(p.lat, p.lon, line.pin.lat, line.pin.lon);
      const double toRc = geo::distanceMeters(p.lat, p.lon, line.rc.lat, line.rc.lon);
      s.metresFromPin = roundWhole(toPin);
      s.metresFromRc = roundWhole(toRc);
      s.pinFavoured = toPin < toRc;
    }
    if (tr.isOCS && std::isfinite(tr.ocsClearTs) && tr.ocsClearTs != 0) {
      s.ocsClearedAfterSec = roundTo((tr.ocsClearTs - g) / 1000, 1);
    }
    s.startClass = std::isnan(s.secondsToLine) ? 2 : (s.isOver ? 1 : 0);
    out.push_back(s);
  }
  std::stable_sort(out.begin(), out.end(), [](const StartFacts& a, const StartFacts& b) {
    if (a.startClass != b.startClass) return a.startClass < b.startClass;
    if (a.startClass == 0) return a.secondsToLine < b.secondsToLine;
    if (a.startClass == 1) return a.secondsToLine > b.secondsToLine;
    return false;
  });
  for (size_t i = 0; i < out.size(); ++i) out[i].startRank = static_cast<int>(i + 1);
  return out;
}

std::optional<LineBias> lineBias(const StartLine& line, const std::optional<geo::LatLon>& mark) {
  if (!mark) return std::nullopt;
  const double L = geo::distanceMeters(line.pin.lat, line.pin.lon, line.rc.lat, line.rc.lon);
  if (!(L > kMinBiasLineM)) return std::nullopt;
  const geo::LatLon mid{(line.pin.lat + line.rc.lat) / 2, (line.pin.lon + line.rc.lon) / 2};
  const double A = geo::bearingDeg(mid.lat, mid.lon, mark->lat, mark->lon);
  const double B = geo::bearingDeg(line.pin.lat, line.pin.lon, line.rc.lat, line.rc.lon);
  double o = wind::wrap360(B - A);
  if (o > 180) o = 360 - o;
  const double g = L * std::cos(geo::toRad(o));
  LineBias b{};
  b.favouredEnd = std::fabs(g) < kSquareGainM ? "square" : (g > 0 ? "committee" : "pin");
  b.gainMeters = roundWhole(std::fabs(g));
  b.biasDeg = roundTo(std::fabs(90 - o), 1);
  b.lengthMeters = roundWhole(L);
  b.windAxisDeg = roundTo(A, 1);
  b.lineBearingDeg = roundTo(B, 1);
  return b;
}

}  // namespace selvane::start
