#include "engine/wind/derivation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <utility>

#include "engine/core/angles.h"
#include "engine/core/geodesy.h"

namespace selvane::wind {
namespace {

double speedOf(double sog) { return std::isnan(sog) ? 0 : sog; }

Segment closeSegment(const FixColumns& f, size_t i, size_t j) {
  Segment s{};
  s.t0 = f.ts[i];
  s.t1 = f.ts[j];
  s.dur = (s.t1 - s.t0) / 1000;
  s.cog = circMean(std::span<const double>(f.cog).subspan(i, j - i + 1));
  size_t head = i, tail = j;
  while (head < j && f.ts[head + 1] <= s.t0 + kTackCourseSec * 1000) ++head;
  while (tail > i && f.ts[tail - 1] >= s.t1 - kTackCourseSec * 1000) --tail;
  s.cogHead = circMean(std::span<const double>(f.cog).subspan(i, head - i + 1));
  s.cogTail = circMean(std::span<const double>(f.cog).subspan(tail, j - tail + 1));
  double sum = 0;
  for (size_t k = i; k <= j; ++k) sum += speedOf(f.sog[k]);
  s.sog = sum / static_cast<double>(j - i + 1);
  s.lat0 = f.lat[i];
  s.lon0 = f.lon[i];
  s.lat1 = f.lat[j];
  s.lon1 = f.lon[j];
  return s;
}

template <class Pred>
auto pick(const std::vector<Manoeuvre>& ms, double lo, double hi, Pred value) {
  std::vector<decltype(value(ms.front()))> out;
  // ms is sorted by ts: binary search for the window.
  auto first = std::lower_bound(ms.begin(), ms.end(), lo, [](const Manoeuvre& m, double t) { return m.ts < t; });
  for (auto it = first; it != ms.end() && it->ts <= hi; ++it) out.push_back(value(*it));
  return out;
}

// A run's speed once the boat is up to speed: its fixes after the first kRunSettleSec, where it accelerates out of
// the turn before it.
double settledSpeed(const FixColumns& f, const Segment& s) {
  const size_t b = f.lowerBound(s.t0 + kRunSettleSec * 1000), e = f.upperBound(s.t1);
  if (e <= b) return s.sog;
  double sum = 0;
  for (size_t k = b; k < e; ++k) sum += speedOf(f.sog[k]);
  return sum / static_cast<double>(e - b);
}

void applyReading(const std::optional<PolarReading>& r, double& speedOut) {
  speedOut = (r && !r->b.outOfRange) ? r->twsKn : kNaN;
}

// The weight of a route's reading: the inverse square of the error its tolerance alone causes.
double routeWeight(const PolarReading& r) {
  const double e = r.b.impliedErrorKn >= kMinRouteErrorKn ? r.b.impliedErrorKn : kMinRouteErrorKn;
  return 1 / (e * e);
}

}  // namespace

std::vector<Segment> straightSegments(const FixColumns& f, size_t begin, size_t end, const SearchConfig& cfg) {
  std::vector<Segment> out;
  bool open = false;
  size_t start = 0;
  double ref = 0, lo = 0, hi = 0;
  auto close = [&](size_t last) {
    if (!open) return;
    open = false;
    const double dur = (f.ts[last] - f.ts[start]) / 1000;
    if (dur >= cfg.dur && last - start + 1 >= kMinSegmentFixes) out.push_back(closeSegment(f, start, last));
  };
  for (size_t i = begin; i < end; ++i) {
    const double cog = f.cog[i];
    if (std::isnan(cog) || speedOf(f.sog[i]) < cfg.minSog) {
      if (i > begin) close(i - 1);
      open = false;
      continue;
    }
    if (!open) {
      open = true;
      start = i;
      ref = cog;
      lo = hi = 0;
      continue;
    }
    const double off = core::angleDiffDeg(cog, ref);
    if (std::max(hi, off) - std::min(lo, off) > cfg.spread) {
      close(i - 1);
      open = true;
      start = i;
      ref = cog;
      lo = hi = 0;
    } else {
      lo = std::min(lo, off);
      hi = std::max(hi, off);
    }
  }
  if (end > begin) close(end - 1);
  return out;
}

std::vector<Manoeuvre> manoeuvresBetween(const std::vector<Segment>& segs, const SearchConfig& cfg,
                                         std::string_view sail) {
  std::vector<Manoeuvre> out;
  for (size_t k = 0; k + 1 < segs.size(); ++k) {
    const Segment& a = segs[k];
    const Segment& b = segs[k + 1];
    if (b.t0 < a.t1 || (b.t0 - a.t1) / 1000 > kMaxManoeuvreGapSec) continue;
    const double turn = std::fabs(core::angleDiffDeg(b.cog, a.cog));
    if (turn < cfg.lo || turn > cfg.hi) continue;
    Manoeuvre m{};
    m.ts = (a.t1 + b.t0) / 2;
    m.lat = (a.lat1 + b.lat0) / 2;
    m.lon = (a.lon1 + b.lon0) / 2;
    m.axis = circMean2(a.cog, b.cog);
    m.angle = turn;
    m.cogIn = a.cog;
    m.cogOut = b.cog;
    m.sogIn = a.sog;
    m.sogOut = b.sog;
    m.durIn = a.dur;
    m.durOut = b.dur;
    m.gapSec = (b.t0 - a.t1) / 1000;
    m.courseTurn = std::fabs(core::angleDiffDeg(b.cogHead, a.cogTail));
    m.ontoLastBoard = k + 2 == segs.size() && b.dur < kSettledRunSec;
    m.sail = std::string(sail);
    m.twd = cfg.kind == ManoeuvreKind::kTack ? m.axis : std::fmod(m.axis + 180, 360);
    out.push_back(std::move(m));
  }
  return out;
}

namespace {

// The turns and settled runs of one search over every competitor's legs: all of them, or the configuration's own.
Collected searchLegs(std::span<const WindTrack> tracks, const SearchConfig& cfg, bool everyLeg) {
  Collected c;
  for (size_t ti = 0; ti < tracks.size(); ++ti) {
    const WindTrack& t = tracks[ti];
    if (t.isMark || t.isRC || t.fixes.size() == 0) continue;
    const FixColumns& f = t.fixes;
    for (size_t li = 0; li < t.legs.size(); ++li) {
      const int leg = static_cast<int>(li) + 1;
      if (!everyLeg && leg != cfg.legs[0] && leg != cfg.legs[1]) continue;
      const LegSpan& w = t.legs[li];
      if (!std::isfinite(w.start) || !std::isfinite(w.end) || w.end <= w.start) continue;
      const size_t b = f.lowerBound(w.start), e = f.upperBound(w.end);
      if (e - b < kMinLegFixes) continue;
      const auto segs = straightSegments(f, b, e, cfg);
      for (const Segment& s : segs) {
        if (s.dur >= kSettledRunSec) c.runs.push_back({s, t.sail, (s.t0 + s.t1) / 2, settledSpeed(f, s)});
      }
      auto ms = manoeuvresBetween(segs, cfg, t.sail);
      for (Manoeuvre& m : ms) {
        m.track = ti;
        m.speedLoss = speedLossThrough(f, m);
      }
      std::move(ms.begin(), ms.end(), std::back_inserter(c.turns));
    }
  }
  return c;
}

void cutOutliersAndSort(Collected& c) {
  std::vector<double> angles;
  angles.reserve(c.turns.size());
  for (const auto& m : c.turns) angles.push_back(m.angle);
  const double med = median(angles);
  std::erase_if(c.turns, [med](const Manoeuvre& m) { return std::fabs(m.angle - med) > kOutlierDeg; });
  std::stable_sort(c.turns.begin(), c.turns.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
  std::stable_sort(c.runs.begin(), c.runs.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
}

// The line of a set of directions, either end alike: the doubled-angle mean, in [0, 180); NaN when none.
double axialMean(const std::vector<double>& dirs) {
  std::vector<double> doubled;
  doubled.reserve(dirs.size());
  for (double d : dirs) doubled.push_back(wrap360(2 * d));
  const double m = circMean(doubled);
  return std::isnan(m) ? kNaN : m / 2;
}

// The axis of the turns, refined on those near a first estimate (mark roundings and ducks sit off it); `near` is
// the estimate to refine around (NaN: the turns' own).
double turnAxis(std::span<const Manoeuvre> turns, double near) {
  std::vector<double> axes;
  axes.reserve(turns.size());
  for (const auto& m : turns) axes.push_back(m.axis);
  const double first = std::isnan(near) ? axialMean(axes) : near;
  if (std::isnan(first)) return kNaN;
  std::erase_if(axes, [first](double a) {
    return std::fabs(core::angleDiffDeg(wrap360(2 * a), wrap360(2 * first))) > 2 * kAxisRefineDeg;
  });
  return axes.empty() ? first : axialMean(axes);
}

// The end of an axis within 90 degrees of a direction.
double endToward(double axis, double dir) {
  return wrap360(std::fabs(core::angleDiffDeg(axis, dir)) < 90 ? axis : axis + 180);
}

// Where a device was at a time: between its fixes around it, else its nearest fix; no position without a fix.
geo::LatLon positionAt(const FixColumns& f, double ts) {
  const size_t n = f.size();
  if (n == 0) return {};
  const size_t i = f.lowerBound(ts);
  if (i == 0) return {f.lat[0], f.lon[0]};
  if (i == n) return {f.lat[n - 1], f.lon[n - 1]};
  const double u = f.ts[i] == f.ts[i - 1] ? 0 : (ts - f.ts[i - 1]) / (f.ts[i] - f.ts[i - 1]);
  return {f.lat[i - 1] + (f.lat[i] - f.lat[i - 1]) * u, f.lon[i - 1] + (f.lon[i] - f.lon[i - 1]) * u};
}

// Whether a boat sailed straight from one turn to the next: the course out of the first, the course into the next
// and the bearing between them agree.
bool oneBoard(const Manoeuvre& from, const Manoeuvre& to) {
  if ((to.ts - from.ts) / 1000 > kMaxBoardSec) return false;
  if (geo::distanceMeters(from.lat, from.lon, to.lat, to.lon) == 0) return false;
  const double made = geo::bearingDeg(from.lat, from.lon, to.lat, to.lon);
  return std::fabs(core::angleDiffDeg(to.cogIn, from.cogOut)) <= kBoardSpreadDeg &&
         std::fabs(core::angleDiffDeg(made, from.cogOut)) <= kBoardSpreadDeg;
}

// The tack search's turns and those of the gybe search that it did not find (the same boat turning within
// kMaxManoeuvreGapSec is the same turn). turns: ascending ts.
std::vector<Manoeuvre> withWideTurns(std::span<const Manoeuvre> turns, std::span<const Manoeuvre> wide) {
  std::vector<Manoeuvre> out(turns.begin(), turns.end());
  for (const Manoeuvre& w : wide) {
    auto it = std::lower_bound(turns.begin(), turns.end(), w.ts - kMaxManoeuvreGapSec * 1000,
                               [](const Manoeuvre& m, double t) { return m.ts < t; });
    bool seen = false;
    for (; it != turns.end() && it->ts <= w.ts + kMaxManoeuvreGapSec * 1000 && !seen; ++it) seen = it->track == w.track;
    if (!seen) out.push_back(w);
  }
  return out;
}

}  // namespace

double speedLossThrough(const FixColumns& f, const Manoeuvre& m) {
  const double in = m.ts - m.gapSec * 500, out = m.ts + m.gapSec * 500;
  double sum = 0;
  size_t n = 0;
  for (size_t k = f.lowerBound(in - kTurnEntrySec * 1000), e = f.upperBound(in); k < e; ++k) {
    if (std::isnan(f.sogAt(k))) continue;
    sum += f.sogAt(k);
    ++n;
  }
  if (n == 0 || !(sum > 0)) return kNaN;
  double slowest = std::numeric_limits<double>::infinity();
  for (size_t k = f.lowerBound(in - kTurnSlowestPadSec * 1000), e = f.upperBound(out + kTurnSlowestPadSec * 1000);
       k < e; ++k) {
    if (!std::isnan(f.sogAt(k))) slowest = std::min(slowest, f.sogAt(k));
  }
  return 1 - slowest / (sum / static_cast<double>(n));
}

double upwindByTurnLoss(std::span<const Manoeuvre> turns, double axis) {
  // (loss, whether the bisector points to the end `axis`) of every turn on the axis.
  std::vector<std::pair<double, bool>> loss;
  std::vector<double> lossToward, lossAway;
  for (const Manoeuvre& m : turns) {
    if (std::isnan(m.speedLoss)) continue;
    if (std::fabs(core::angleDiffDeg(wrap360(2 * m.axis), wrap360(2 * axis))) > 2 * kAxisRefineDeg) continue;
    const bool toward = std::fabs(core::angleDiffDeg(m.axis, axis)) < 90;
    loss.emplace_back(m.speedLoss, toward);
    (toward ? lossToward : lossAway).push_back(m.speedLoss);
  }
  if (lossToward.size() < kMinTurnsEachEnd || lossAway.size() < kMinTurnsEachEnd) return kNaN;
  // The chance that a turn toward `axis` lost more than one away from it, from the ranks of the losses (ties share
  // their mean rank): a few turns misread by GPS scatter cannot outweigh the rest, whatever the class's speeds.
  std::sort(loss.begin(), loss.end());
  double rankSum = 0;
  for (size_t i = 0; i < loss.size();) {
    size_t j = i;
    while (j < loss.size() && loss[j].first == loss[i].first) ++j;
    const double rank = static_cast<double>(i + j + 1) / 2;  // ranks from 1
    for (size_t k = i; k < j; ++k) rankSum += loss[k].second ? rank : 0;
    i = j;
  }
  const double a = static_cast<double>(lossToward.size()), b = static_cast<double>(lossAway.size());
  const double odds = (rankSum - a * (a + 1) / 2) / (a * b);
  // And by a clear share of their speed: turns that all cost about the same say nothing, however they rank.
  const double gap = median(std::move(lossToward)) - median(std::move(lossAway));
  if (odds >= kTurnLossOdds && gap >= kMinTurnLossGap) return wrap360(axis);
  if (odds <= 1 - kTurnLossOdds && -gap >= kMinTurnLossGap) return wrap360(axis + 180);
  return kNaN;
}

double fleetBeat(std::span<const Manoeuvre> turns, double axis, double gunTs) {
  // Each boat's tacks on the wind axis after the gun, in time order (turns are in time order).
  std::map<size_t, std::vector<const Manoeuvre*>> byBoat;
  for (const Manoeuvre& m : turns) {
    if (m.ts < gunTs) continue;
    if (std::fabs(core::angleDiffDeg(wrap360(2 * m.axis), wrap360(2 * axis))) > 2 * kAxisRefineDeg) continue;
    byBoat[m.track].push_back(&m);
  }
  std::vector<double> madeGood;
  for (const auto& boat : byBoat) {
    const std::vector<const Manoeuvre*>& ms = boat.second;
    // The boards either side of its first tack, and on through each further tack it sails straight to from there: a
    // beat sailed in one tack or in many. Each board counts by the distance sailed on it (knot-seconds east, north).
    double east = 0, north = 0;
    auto board = [&](double cog, double sogKn, double durSec) {
      const double d = speedOf(sogKn) * durSec, a = cog * std::numbers::pi / 180;
      east += d * std::sin(a);
      north += d * std::cos(a);
    };
    board(ms.front()->cogIn, ms.front()->sogIn, ms.front()->durIn);
    board(ms.front()->cogOut, ms.front()->sogOut, ms.front()->durOut);
    for (size_t k = 1; k < ms.size() && oneBoard(*ms[k - 1], *ms[k]); ++k) {
      board(ms[k]->cogOut, ms[k]->sogOut, ms[k]->durOut);
    }
    if (east != 0 || north != 0) madeGood.push_back(wrap360(std::atan2(east, north) * 180 / std::numbers::pi));
  }
  return circMean(madeGood);
}

double courseAxis(std::span<const WindTrack> tracks, double gunTs) {
  geo::LatLon top;
  double lat = 0, lon = 0;
  int ends = 0;
  for (const WindTrack& t : tracks) {
    if (t.courseRole == CourseRole::kNone) continue;
    const geo::LatLon p = positionAt(t.fixes, gunTs);
    if (!p.known()) continue;
    if (t.courseRole == CourseRole::kWindwardMark) {
      if (!top.known()) top = p;
    } else if (ends < 2) {
      lat += p.lat;
      lon += p.lon;
      ++ends;
    }
  }
  if (!top.known() || ends == 0) return kNaN;
  lat /= ends;
  lon /= ends;
  if (geo::distanceMeters(lat, lon, top.lat, top.lon) < kMinCourseAxisM) return kNaN;
  return geo::bearingDeg(lat, lon, top.lat, top.lon);
}

Collected collectManoeuvres(std::span<const WindTrack> tracks, const SearchConfig& cfg) {
  Collected c = searchLegs(tracks, cfg, false);
  cutOutliersAndSort(c);
  return c;
}

UpwindAxis::UpwindAxis(std::span<const WindTrack> tracks, double gunTs, std::vector<Manoeuvre> candidates,
                       std::span<const Manoeuvre> wideTurns, double halfWindowMs)
    : turns_(std::move(candidates)), halfWindowMs_(halfWindowMs) {
  const double axis = turnAxis(turns_, kNaN);
  if (std::isnan(axis)) return;
  // The windward mark lies upwind of the start line on every course we score, whatever the gun: the course's axis
  // picks the upwind end when the marks are known.
  const double course = courseAxis(tracks, gunTs);
  if (!std::isnan(course)) {
    race_ = endToward(axis, course);
    return;
  }
  // Without marks, what the turns cost tells tacks from gybes over the whole race, whatever the gun and whatever leg
  // comes first.
  const double byLoss = upwindByTurnLoss(withWideTurns(turns_, wideTurns), axis);
  if (!std::isnan(byLoss)) {
    race_ = byLoss;
    return;
  }
  // Every course we score starts with a beat, and a beat is where the fleet tacks: what it makes good over its first
  // tacks after the gun points to the upwind end, also when the gun is minutes out (a recalled start). Its course in
  // the minutes after such a gun is the run back to the line.
  const double beat = fleetBeat(turns_, axis, gunTs);
  if (!std::isnan(beat)) {
    race_ = endToward(axis, beat);
    return;
  }
  // No boat turned on the wind's axis after the gun: the fleet's mean course after it.
  std::vector<double> early;
  for (const WindTrack& t : tracks) {
    if (t.isMark || t.isRC) continue;
    const FixColumns& f = t.fixes;
    for (size_t i = f.lowerBound(gunTs), e = f.upperBound(gunTs + kStartBeatSec * 1000); i < e; ++i) {
      if (!std::isnan(f.cog[i]) && speedOf(f.sog[i]) >= kTackConfig.minSog) early.push_back(f.cog[i]);
    }
  }
  double toward = circMean(early);
  if (std::isnan(toward)) {
    // No fixes after the gun: take the turns' bisectors as mostly tacks, as a leg-numbered search would.
    std::vector<double> axes;
    for (const auto& m : turns_) axes.push_back(m.axis);
    toward = circMean(axes);
  }
  race_ = std::isnan(toward) ? kNaN : endToward(axis, toward);
}

double UpwindAxis::at(double ts) const {
  if (!known()) return kNaN;
  auto first = std::lower_bound(turns_.begin(), turns_.end(), ts - halfWindowMs_,
                                [](const Manoeuvre& m, double t) { return m.ts < t; });
  auto last = std::upper_bound(first, turns_.end(), ts + halfWindowMs_,
                               [](double t, const Manoeuvre& m) { return t < m.ts; });
  if (static_cast<size_t>(last - first) < kMinAxisTurns) return race_;
  const double local = turnAxis(std::span<const Manoeuvre>(&*first, static_cast<size_t>(last - first)), wrap360(race_));
  return std::isnan(local) ? race_ : endToward(local, race_);
}

Sorted collectByCourse(std::span<const WindTrack> tracks, double gunTs, double halfWindowMs) {
  Collected tackSearch = searchLegs(tracks, kTackConfig, true);
  std::vector<Manoeuvre> candidates = tackSearch.turns;
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
  Collected gybeSearch = searchLegs(tracks, kGybeConfig, true);
  const UpwindAxis upwind(tracks, gunTs, std::move(candidates), gybeSearch.turns, halfWindowMs);
  Sorted out;
  if (!upwind.known()) {
    out.tacks = collectManoeuvres(tracks, kTackConfig);
    out.gybes = collectManoeuvres(tracks, kGybeConfig);
    return out;
  }
  // A tack turns through the wind: its two courses lie either side of upwind, each within 90 degrees of it.
  std::erase_if(tackSearch.turns, [&upwind](const Manoeuvre& m) {
    const double u = upwind.at(m.ts);
    const double a = core::angleDiffDeg(m.cogIn, u), b = core::angleDiffDeg(m.cogOut, u);
    return !(std::fabs(a) < 90 && std::fabs(b) < 90 && a * b < 0);
  });
  // Settled upwind runs are the segments sailed close-hauled.
  std::erase_if(tackSearch.runs, [&upwind](const SettledRun& r) {
    return std::fabs(core::angleDiffDeg(r.seg.cog, upwind.at(r.t))) > kUpwindRunDeg;
  });
  out.tacks = std::move(tackSearch);
  cutOutliersAndSort(out.tacks);
  // A gybe turns through the wind's downwind end: its two courses lie either side of it, as a tack's lie either side
  // of upwind (a bear-away from a reach to a run at a wing mark turns on one side of it).
  out.gybes = std::move(gybeSearch);
  std::erase_if(out.gybes.turns, [&upwind](const Manoeuvre& m) {
    const double down = wrap360(upwind.at(m.ts) + 180);
    const double a = core::angleDiffDeg(m.cogIn, down), b = core::angleDiffDeg(m.cogOut, down);
    return !(std::fabs(a) < 90 && std::fabs(b) < 90 && a * b < 0);
  });
  out.gybes.runs.clear();
  cutOutliersAndSort(out.gybes);
  return out;
}

namespace {

// The step's manoeuvres (tacks or gybes) without those far from its median direction.
std::vector<const Manoeuvre*> nearStepMedian(std::vector<const Manoeuvre*> ms) {
  if (ms.empty()) return ms;
  std::vector<double> twd;
  twd.reserve(ms.size());
  for (const auto* m : ms) twd.push_back(m->twd);
  const double centre = circMean(twd);
  if (std::isnan(centre)) return ms;
  std::vector<double> off;
  off.reserve(ms.size());
  for (double d : twd) off.push_back(core::angleDiffDeg(d, centre));
  const double med = centre + median(off);
  std::erase_if(ms, [med](const Manoeuvre* m) { return std::fabs(core::angleDiffDeg(m->twd, med)) > kStepOutlierDeg; });
  return ms;
}

}  // namespace

void combineRoutes(WindSample& s) {
  double speed = kNaN, angle = kNaN;
  applyReading(s.fromSpeed, speed);
  applyReading(s.fromAngle, angle);
  const bool speedUsable = !std::isnan(speed) && s.fromSpeed->trusted;
  const bool angleUsable = !std::isnan(angle) && s.fromAngle->trusted;
  if (!std::isnan(speed) && !std::isnan(angle)) s.twsGapKn = roundTo(speed - angle, 1);
  s.twsWhy = {};
  if (speedUsable && angleUsable) {
    // Each route counts by how finely the polar resolves it: a tack angle off by its 2 degrees moves the answer
    // about 2 kn in a breeze, an upwind speed off by 0.2 kn about 1 kn, and an even mean would hand the coarser
    // route's error to every cross-checked step.
    const double ws = routeWeight(*s.fromSpeed), wa = routeWeight(*s.fromAngle);
    double tws = (speed * ws + angle * wa) / (ws + wa);
    s.twsTrusted = std::fabs(s.twsGapKn) <= kRouteAgreementKn;
    if (s.twsTrusted) {
      // A cross-checked answer stays within half the agreement of each route, as their mean does: leaning on the
      // finer route, it could lie the whole gap from the other, and carry the finer route's error when that one is
      // off (a foiler fleet's upwind speed read 12 kn against 10.1 kn from its tacks in a 10.4 kn wind).
      const double lo = std::max(speed, angle) - kRouteAgreementKn / 2;
      const double hi = std::min(speed, angle) + kRouteAgreementKn / 2;
      tws = lo <= hi ? std::min(std::max(tws, lo), hi) : (speed + angle) / 2;
    } else {
      s.twsWhy = kWhyDisagree;
    }
    s.twsKn = roundTo(tws, 1);
  } else if (speedUsable || angleUsable) {
    s.twsKn = speedUsable ? speed : angle;
    s.twsTrusted = false;
    s.twsWhy = (!std::isnan(speed) && !std::isnan(angle)) ? kWhyOneUnusable : kWhyOnlyOne;
  } else {
    s.twsKn = !std::isnan(speed) ? speed : angle;
    s.twsTrusted = false;
    if (!std::isnan(s.twsKn)) s.twsWhy = kWhyUnreadable;
  }
}

std::optional<DerivedWind> estimateWind(std::span<const WindTrack> tracks, double gunTs, const WindOptions& opts,
                                        const WindPolar* polar) {
  if (tracks.empty() || !std::isfinite(gunTs) || gunTs == 0) return std::nullopt;
  Sorted sorted = collectByCourse(tracks, gunTs, opts.halfWindowSec * 1000);
  Collected& tacks = sorted.tacks;
  Collected& gybes = sorted.gybes;
  const auto minSamples = static_cast<size_t>(std::max(0, opts.minSamples));
  DerivedWind dw;
  dw.tacks = static_cast<int>(tacks.turns.size());
  dw.gybes = static_cast<int>(gybes.turns.size());
  if (tacks.turns.size() < minSamples && gybes.turns.size() < minSamples) return dw;
  dw.ok = true;
  const std::span<const PolarRow> rows = polar ? std::span<const PolarRow>(polar->rows) : std::span<const PolarRow>();

  double last = -std::numeric_limits<double>::infinity();
  for (const auto& m : tacks.turns) last = std::max(last, m.ts);
  for (const auto& m : gybes.turns) last = std::max(last, m.ts);
  const double lastSec = (last - gunTs) / 1000;

  for (int k = 0;; ++k) {
    const double tSec = k * opts.stepSec;
    if (!(tSec <= lastSec)) break;
    WindSample s;
    s.tSec = tSec;
    const double lo = gunTs + (tSec - opts.halfWindowSec) * 1000, hi = gunTs + (tSec + opts.halfWindowSec) * 1000;
    const auto stepTacks = nearStepMedian(pick(tacks.turns, lo, hi, [](const Manoeuvre& m) { return &m; }));
    if (stepTacks.size() >= minSamples) {
      std::vector<double> twdT, angleT;
      size_t toWind = 0;
      for (const auto* m : stepTacks) {
        twdT.push_back(m->twd);
        angleT.push_back(m->courseTurn);
        if (!m->ontoLastBoard) ++toWind;
      }
      s.hasTacks = true;
      s.twdTacks = roundTo(circMean(twdT), 1);
      s.nTacks = static_cast<int>(twdT.size());
      // The tack angle wants boards sailed to the wind. A few tacks into the mark among many move the mean little;
      // at the end of a beat a step may hold mostly those, whose boards freed to the mark read the wind low.
      if (toWind >= minSamples) {
        // The mean, not the median: a wind shift between the two courses of a tack widens one tack and narrows the
        // next by as much, and the median of such pairs lands on either side while their mean cancels it. Each
        // angle is read between the courses next to the tack, where the shift between them is least.
        double sum = 0;
        for (double a : angleT) sum += a;
        s.tackAngle = roundTo(sum / static_cast<double>(angleT.size()), 1);
        if (polar) s.fromAngle = twsFromTackAngle(rows, s.tackAngle);
      }
    }
    const auto stepGybes = nearStepMedian(pick(gybes.turns, lo, hi, [](const Manoeuvre& m) { return &m; }));
    if (stepGybes.size() >= minSamples) {
      std::vector<double> twdG, angleG;
      for (const auto* m : stepGybes) {
        twdG.push_back(m->twd);
        angleG.push_back(m->angle);
      }
      s.hasGybes = true;
      s.twdGybes = roundTo(circMean(twdG), 1);
      s.gybeAngle = roundTo(median(angleG), 1);
      s.nGybes = static_cast<int>(twdG.size());
    }
    std::vector<double> speeds;
    auto r0 = std::lower_bound(tacks.runs.begin(), tacks.runs.end(), lo,
                               [](const SettledRun& r, double t) { return r.t < t; });
    for (auto it = r0; it != tacks.runs.end() && it->t <= hi; ++it) speeds.push_back(it->sog);
    if (speeds.size() >= kMinRunsPerStep) {
      s.hasRuns = true;
      s.upSpdP75 = roundTo(quantile(std::move(speeds), 0.75), 2);
      if (polar) s.fromSpeed = twsFromUpwindSpeed(rows, s.upSpdP75);
    }
    combineRoutes(s);
    dw.series.push_back(std::move(s));
  }

  std::vector<double> stepTwd, stepTws, agreement;
  for (const auto& s : dw.series) {
    if (s.hasTacks && !std::isnan(s.twdTacks)) stepTwd.push_back(s.twdTacks);
    if (!std::isnan(s.twsKn)) stepTws.push_back(s.twsKn);
    if (s.hasTacks && s.hasGybes && !std::isnan(s.twdTacks) && !std::isnan(s.twdGybes)) {
      agreement.push_back(std::fabs(core::angleDiffDeg(s.twdTacks, s.twdGybes)));
    }
  }
  if (!stepTwd.empty()) dw.twd = roundTo(circMean(stepTwd), 1);
  if (stepTwd.size() >= 2) {
    double mn = 0, mx = 0;
    for (double d : stepTwd) {
      const double off = core::angleDiffDeg(d, stepTwd.front());
      mn = std::min(mn, off);
      mx = std::max(mx, off);
    }
    dw.swingDeg = roundTo(mx - mn, 1);
  }
  std::vector<double> angles;
  for (const auto& m : tacks.turns) angles.push_back(m.angle);
  dw.tackAngleDeg = roundTo(median(angles), 1);
  angles.clear();
  for (const auto& m : gybes.turns) angles.push_back(m.angle);
  dw.gybeAngleDeg = roundTo(median(angles), 1);
  if (!stepTws.empty()) {
    double sum = 0;
    for (double v : stepTws) sum += v;
    dw.twsKn = roundTo(sum / static_cast<double>(stepTws.size()), 1);
    dw.twsRangeKn = KnotRange{*std::min_element(stepTws.begin(), stepTws.end()),
                              *std::max_element(stepTws.begin(), stepTws.end())};
  }
  if (polar) {
    dw.hasPolar = true;
    dw.polarClass = polar->cls;
    dw.polarSource = polar->source;
    dw.polarEdited = polar->edited;
    dw.polarRange = polar->windRangeMeasuredKn;
    if (dw.twsRangeKn && polar->windRangeMeasuredKn) {
      dw.twsInsideMeasuredRange = *insideMeasuredRange(polar->windRangeMeasuredKn, dw.twsRangeKn->lo) &&
                                  *insideMeasuredRange(polar->windRangeMeasuredKn, dw.twsRangeKn->hi);
    }
    dw.twsMeanInsideMeasuredRange = insideMeasuredRange(polar->windRangeMeasuredKn, dw.twsKn);
  }
  if (!agreement.empty()) {
    double sum = 0;
    for (double v : agreement) sum += v;
    dw.tackGybeAgreementDeg = roundTo(sum / static_cast<double>(agreement.size()), 1);
  }
  dw.tackList = std::move(tacks.turns);
  dw.gybeList = std::move(gybes.turns);
  return dw;
}

}  // namespace selvane::wind
