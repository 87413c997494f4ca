/*
 * Turns a derived wind into a compact model and answers questions from it: the wind near a place
 * and time, the fleet-wide wind at a moment, and a boat's angle to it. WindModel::from runs first
 * and copies the tacks and the time series; the lookups then read the model without changing it.
 * localWindAt weighs the tacks, while twdAt and twsAt interpolate the series. boatWindAt joins the
 * series to a boat's fixes. Tacks, series and fixes must be in time order, because the searches
 * stop early. NaN marks an unknown number and passes through the angle helpers.
 */
#include "engine/wind/local_wind.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/angles.h"
#include "engine/core/geodesy.h"

namespace selvane::wind {
namespace {

constexpr double kDeg = 180.0 / std::numbers::pi;

// Interpolates one series value; directions go the short way round.
template <bool Direction>
double interpolate(const std::vector<WindModel::Step>& series, double tSec, double WindModel::Step::*field) {
  // NaN steps are skipped, so a gap is bridged by its known neighbours, and times beyond either
  // end take the nearest known value. Since prev is at or before tSec and next strictly after, the
  // divisor below is never zero.
  const WindModel::Step* prev = nullptr;
  const WindModel::Step* next = nullptr;
  const WindModel::Step* first = nullptr;
  for (const auto& s : series) {
    const double v = s.*field;
    if (std::isnan(v)) continue;
    if (!first) first = &s;
    if (s.tSec <= tSec) {
      prev = &s;
    } else {
      next = &s;
      break;
    }
  }
  if (!first || std::isnan(tSec)) return kNaN;
  if (!prev) return first->*field;
  if (!next) return prev->*field;
  const double f = (tSec - prev->tSec) / (next->tSec - prev->tSec);
  if constexpr (Direction) {
    // From 350 to 10 degrees, a quarter of the way gives 350 + 20 * 0.25 = 355, where a plain
    // average would swing through south.
    return wrap360(prev->*field + core::angleDiffDeg(next->*field, prev->*field) * f);
  } else {
    return roundTo(prev->*field + (next->*field - prev->*field) * f, 1);
  }
}

}  // namespace

WindModel::Tack WindModel::tack(double ts, double lat, double lon, double twd) {
  return {ts, lat, lon, twd, std::cos(twd / kDeg), std::sin(twd / kDeg)};
}

WindModel WindModel::from(const DerivedWind& dw) {
  WindModel m;
  m.twd = dw.twd;
  m.tacks.reserve(dw.tackList.size());
  for (const auto& t : dw.tackList) m.tacks.push_back(tack(t.ts, t.lat, t.lon, t.twd));
  // A step without tacks gets NaN as its direction, so twdAt interpolates across it, while its
  // speed still counts.
  for (const auto& s : dw.series) m.series.push_back({s.tSec, s.hasTacks ? s.twdTacks : kNaN, s.twsKn});
  return m;
}

// Averages nearby tacks as unit vectors, each weighted by exp(-(d/distScaleM)^2 -
// (dt/timeScaleSec)^2). A tack one scale away in both distance and time weighs exp(-2), about
// 0.14.
std::optional<LocalWind> localWindAt(const WindModel& m, double lat, double lon, double ts,
                                     const LocalWindOptions& o) {
  if (m.tacks.empty() || !std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(ts)) return std::nullopt;
  const double kx = geo::kMetresPerDegLat * std::cos(lat / kDeg);
  double sumC = 0, sumS = 0, total = 0;
  std::vector<double> dists;
  // The tacks are in time order: visit only those within the time cutoff, in the same order.
  const double reachMs = kLocalCutoffScales * o.timeScaleSec * 1000;
  // The extra millisecond keeps rounding from dropping a tack on the edge; the exact test on dt
  // inside the loop decides.
  auto it = std::lower_bound(m.tacks.begin(), m.tacks.end(), ts - reachMs - 1,
                             [](const WindModel::Tack& t, double v) { return t.ts < v; });
  for (; it != m.tacks.end() && it->ts <= ts + reachMs + 1; ++it) {
    const auto& t = *it;
    const double dt = std::fabs(t.ts - ts) / 1000;
    if (dt > kLocalCutoffScales * o.timeScaleSec) continue;
    const double b = dt / o.timeScaleSec;
    const double wt = std::exp(-b * b);
    if (wt < kMinTackWeight) continue;  // the whole weight can only be smaller
    const double north = (t.lat - lat) * geo::kMetresPerDegLat;
    const double east = (t.lon - lon) * kx;
    const double d = std::hypot(east, north);
    if (d > kLocalCutoffScales * o.distScaleM) continue;
    const double a = d / o.distScaleM;
    const double w = std::exp(-a * a) * wt;
    if (w < kMinTackWeight) continue;
    sumC += w * t.cosTwd;
    sumS += w * t.sinTwd;
    total += w;
    dists.push_back(d);
  }
  if (dists.empty() || total < o.minWeight) return std::nullopt;
  LocalWind r{};
  r.twd = roundTo(wrap360(std::atan2(sumS, sumC) * kDeg), 1);
  r.weight = roundTo(total, 2);
  r.n = static_cast<int>(dists.size());
  // For an even count this picks the upper middle: 100, 200, 300 and 400 m give 300.
  const auto upper = dists.begin() + static_cast<long>(dists.size() / 2);
  std::nth_element(dists.begin(), upper, dists.end());
  r.medianDistM = roundWhole(*upper);
  const double R = std::hypot(sumC, sumS) / total;
  // Circular standard deviation: two equal tacks 10 degrees apart give R = cos 5 = 0.9962 and a
  // spread of 5.0. The inner floor avoids log(0) when directions cancel, and the outer one a
  // negative root when rounding lifts R above 1.
  r.spreadDeg = roundTo(std::sqrt(std::max(0.0, -2 * std::log(std::max(R, 1e-9)))) * kDeg, 1);
  r.local = r.weight >= o.localWeight && r.medianDistM <= o.localDistM;
  return r;
}

double twdAt(const WindModel& m, double tSec) { return interpolate<true>(m.series, tSec, &WindModel::Step::twdTacks); }
double twsAt(const WindModel& m, double tSec) { return interpolate<false>(m.series, tSec, &WindModel::Step::twsKn); }

double shiftAt(const WindModel& m, double tSec) {
  const double at = twdAt(m, tSec);
  if (std::isnan(at) || std::isnan(m.twd)) return kNaN;
  return roundTo(core::angleDiffDeg(at, m.twd), 1);
}

double twaFromCog(double cog, double twd) {
  if (std::isnan(cog) || std::isnan(twd)) return kNaN;
  // Positive means wind from the right: twd 0 and cog 315 give 45, which tackFromTwa calls
  // starboard. Exactly 0 counts as port.
  return roundTo(core::angleDiffDeg(twd, cog), 1);
}

std::string_view tackFromTwa(double twa) {
  if (std::isnan(twa)) return {};
  return twa > 0 ? "starboard" : "port";
}

// Compares the mean course of the window's two halves; a steady turn of 1 degree per second over
// 20 s shows as about 10. No result means too few courses to judge, which differs from a result
// that is not settled.
std::optional<SettledCourse> courseSettled(const FixColumns& f, double ts, const SettledOptions& o) {
  if (f.size() == 0 || !std::isfinite(ts)) return std::nullopt;
  const double start = ts - o.windowSec * 1000;
  // windowSec * 500 is half the window in milliseconds. A fix exactly at mid counts as newer.
  const double mid = ts - o.windowSec * 500;
  std::vector<double> older, newer;
  // The fixes are in time order: start at the last one at or before ts and walk back to the window start.
  for (size_t i = f.upperBound(ts); i-- > 0;) {
    if (f.ts[i] < start) break;
    const double c = f.cog[i];
    if (std::isnan(c)) continue;
    (f.ts[i] < mid ? older : newer).push_back(c);
  }
  const auto minHalf = static_cast<size_t>(std::max(0, o.minPerHalf));
  if (older.size() < minHalf || newer.size() < minHalf) return std::nullopt;
  const double turn = std::fabs(core::angleDiffDeg(circMean(newer), circMean(older)));
  std::vector<double> all = older;
  all.insert(all.end(), newer.begin(), newer.end());
  return SettledCourse{turn <= o.maxTurnDeg, roundTo(turn, 1), circMean(all), static_cast<int>(all.size())};
}

BoatWind boatWindAt(const WindModel& m, const FixColumns& f, double ts, double gunTs) {
  // Series times are seconds from the gun, so gunTs must be the gun the wind was derived with;
  // times before it are negative.
  const double tSec = (ts - gunTs) / 1000;
  BoatWind w{};
  w.twd = twdAt(m, tSec);
  w.tws = twsAt(m, tSec);
  w.cog = kNaN;
  // Nearest fix: the last at or before ts or the first after it (the earlier one on a tie).
  const size_t after = f.upperBound(ts);
  size_t best = f.size();
  if (after > 0) {
    // When several fixes share a time, the first of them is used.
    size_t before = after - 1;
    while (before > 0 && f.ts[before - 1] == f.ts[before]) --before;
    best = before;
  }
  if (after < f.size() && (best == f.size() || f.ts[after] - ts < ts - f.ts[best])) best = after;
  // Only the nearest fix is tried. If it is too far off or has no course, cog stays NaN, twa
  // follows and tack is empty, but twd, tws and shift still stand.
  if (best < f.size() && std::fabs(f.ts[best] - ts) <= kBoatCogWithinMs) w.cog = f.cog[best];
  w.twa = twaFromCog(w.cog, w.twd);
  w.tack = tackFromTwa(w.twa);
  w.shift = shiftAt(m, tSec);
  return w;
}

}  // namespace selvane::wind
