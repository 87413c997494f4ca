// When a boat passed a mark: where it crossed the line from the mark square to the leg's course, on its last crossing.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/angles.h"
#include "engine/core/geodesy.h"
#include "engine/core/js_number.h"
#include "engine/playback/race_records.h"

namespace selvane::playback::detail {

// A point in metres along the line from e1 towards e2 and to the left of it (flat, a line is short).
struct OnLine {
  double along = 0, left = 0;
};
// The line from e1 towards e2, its length taken once for the points measured against it; `k` is the cosine of e1's
// latitude.
class LineFrame {
 public:
  LineFrame(geo::LatLon e1, geo::LatLon e2, double k)
      : e1_(e1), e2_(e2), k_(k), lx_((e2.lon - e1.lon) * k), ly_(e2.lat - e1.lat), len_(std::hypot(lx_, ly_)) {}
  OnLine at(geo::LatLon p) const {
    if (len_ == 0) return {};
    const double px = (p.lon - e1_.lon) * k_, py = p.lat - e1_.lat;
    return {(px * lx_ + py * ly_) / len_ * geo::kMetresPerDegLat, (lx_ * py - ly_ * px) / len_ * geo::kMetresPerDegLat};
  }
  bool between(geo::LatLon e1, geo::LatLon e2) const {
    return e1.lat == e1_.lat && e1.lon == e1_.lon && e2.lat == e2_.lat && e2.lon == e2_.lon;
  }

 private:
  geo::LatLon e1_, e2_;
  double k_, lx_, ly_, len_;
};
// `k` is the cosine of e1's latitude, for a caller that measures several points against one line.
inline OnLine onLine(geo::LatLon p, geo::LatLon e1, geo::LatLon e2, double k) { return LineFrame(e1, e2, k).at(p); }
inline OnLine onLine(geo::LatLon p, geo::LatLon e1, geo::LatLon e2) {
  return onLine(p, e1, e2, std::cos(geo::toRad(e1.lat)));
}

// Whether the straight line from `a` to `b` meets the line through e1 and e2 between them, or within `slackM` metres
// outside either end. A boat that sails across the line's extension has not crossed the line.
inline bool crossedBetweenEnds(geo::LatLon a, geo::LatLon b, geo::LatLon e1, geo::LatLon e2, double slackM = 0) {
  const double k = std::cos(geo::toRad(e1.lat));
  const OnLine pb = onLine(b, e1, e2, k);
  const OnLine pa = onLine(a, e1, e2, k);
  const double u = pa.left != pb.left ? pa.left / (pa.left - pb.left) : 0;
  const double along = pa.along + (pb.along - pa.along) * u;
  return along >= -slackM && along <= onLine(e2, e1, e2, k).along + slackM;
}

// A boat that turns less than this near a mark shows no side it rounds it on (degrees).
inline constexpr double kTurnDeg = 45;

using course::kCourseStepM;

// Whether fix j gives its course over ground: not where the heading dropped out (none, or 0).
inline bool givesCourse(const Fixes& f, std::size_t j) { return std::isfinite(f.cog[j]) && f.cog[j] != 0; }

// The boat's course fix by fix (see course::CourseOf).
class CourseOf : public course::CourseOf {
 public:
  explicit CourseOf(const Fixes& f) : course::CourseOf(f.lat, f.lon, f.cog) {}
};

// Fixes further apart than this leave a gap in which a boat may round a mark unseen (ms).
inline constexpr double kGapMs = 5000;

// The course the boat came out of a gap on at fix b: its course over ground, else (its heading dropped out) the
// bearing it sailed on from there once kCourseStepM on, before any next gap; the bearing it sailed into b is the
// gap's own line and says nothing. NaN where neither is known.
inline double courseOutOfGap(const Fixes& f, std::size_t b) {
  if (givesCourse(f, b)) return f.cog[b];
  for (std::size_t c = b + 1; c < f.size() && !(f.ts[c] - f.ts[c - 1] > kGapMs); ++c)
    if (geo::distanceMeters(f.lat[b], f.lon[b], f.lat[c], f.lon[c]) >= kCourseStepM)
      return geo::bearingDeg(f.lat[b], f.lon[b], f.lat[c], f.lon[c]);
  return kNaN;
}

// Whether fixes `a` and `b` lie either side of a dropout (a gap after fixes that came closer together; a tracker that
// reports this seldom shows its passes at its fixes) that the boat crossed on the straight line between them: it came
// out of the gap on that line's course (within kTurnDeg). One that came out heading elsewhere turned inside the gap,
// and where it was on the way is not known.
inline bool straightAcrossGap(const Fixes& f, std::size_t a, std::size_t b) {
  if (!(f.ts[b] - f.ts[a] > kGapMs) || (a > 0 && f.ts[a] - f.ts[a - 1] > kGapMs)) return false;
  const double out = courseOutOfGap(f, b);
  return std::isfinite(out) &&
         core::absAngleDiffDeg(out, geo::bearingDeg(f.lat[a], f.lon[a], f.lat[b], f.lon[b])) <= kTurnDeg;
}

// The time a fraction `u` of the way from fix `a` to fix `b`, to the whole millisecond as every other time.
inline double tsBetween(const Fixes& f, std::size_t a, std::size_t b, double u) {
  return core::jsRound(f.ts[a] + (f.ts[b] - f.ts[a]) * u);
}

// When the boat came nearest the nearer of `points` about fix `at` (each where it was at that fix's time): where the
// straight line across a gap next to it (see straightAcrossGap) comes nearer than the fix itself, else the fix's time.
// Only the fixes from `from` to `to` are looked at.
inline double nearestTs(const Fixes& f, std::size_t at, std::span<const geo::LatLon> points, std::size_t from,
                        std::size_t to) {
  double ts = f.ts[at], best = kInf;
  const auto look = [&](std::size_t a, std::size_t b, bool fromA) {
    const double k = std::cos(geo::toRad(f.lat[at]));
    const double sx = (f.lon[b] - f.lon[a]) * k, sy = f.lat[b] - f.lat[a], len2 = sx * sx + sy * sy;
    for (const geo::LatLon& p : points) {
      const double px = (p.lon - f.lon[a]) * k, py = p.lat - f.lat[a];
      const double u = len2 > 0 ? std::clamp((px * sx + py * sy) / len2, 0.0, 1.0) : 0;
      const double d = std::hypot(px - sx * u, py - sy * u);
      // The fix's own distance first, so that a segment must come strictly nearer to move the time.
      const double atFix = fromA ? std::hypot(px, py) : std::hypot(px - sx, py - sy);
      if (atFix < best) best = atFix, ts = f.ts[at];
      if (d < best) best = d, ts = tsBetween(f, a, b, u);
    }
  };
  if (at > from && straightAcrossGap(f, at - 1, at)) look(at - 1, at, false);
  if (at + 1 <= to && at + 1 < f.size() && straightAcrossGap(f, at, at + 1)) look(at, at + 1, true);
  return ts;
}

// A boat that passes a mark on a tack short of the layline, circles below it before rounding, or tacks on a wide circle
// near it (a foiler) looks rounded and then comes back to it: it has not rounded until it no longer does so. It is
// watched until it is this far beyond its closest approach (metres); coming back is coming closer by the larger of
// these, or heading for the mark again as close as that after leaving it.
inline constexpr double kClearM = 150;
inline constexpr double kCloserM = 3, kCloserFraction = 0.25;
// Further than this beyond the closest approach, the boat has left the mark rather than sailing round it (metres).
inline constexpr double kLeftM = 5;

using course::MarkNear;

// The cosine of a latitude (geo::latitudeCos), kept for the last latitude asked: a mark's position found by its nearest
// fix stays the same over the ten fixes a second of a boat.
class LatitudeCos {
 public:
  double operator()(double lat) {
    if (!(lat == lat_)) lat_ = lat, cos_ = geo::latitudeCos(lat);
    return cos_;
  }

 private:
  double lat_ = kNaN, cos_ = kNaN;
};

// A boat's MarkNear for one mark at the fixes asked for, each measured once (by `measure(j)`) however often the scans
// of a leg look back and ahead over the same fixes.
class NearSpan {
 public:
  template <typename Measure>
  const MarkNear& at(std::size_t j, const Measure& measure) {
    if (near_.empty()) from_ = j;
    if (j < from_) {
      // With room for more before it: a scan that begins a fix earlier than the last leg's.
      const std::size_t more = std::min(from_, std::max(from_ - j, near_.size() / 2));
      near_.insert(near_.begin(), more, MarkNear{kUnmeasured, {}});
      from_ -= more;
    }
    // The scans ask for one fix after another, mostly: the next is measured onto the end.
    if (j - from_ == near_.size()) return near_.emplace_back(measure(j));
    // Grown by halves where one skips ahead.
    if (j - from_ > near_.size())
      near_.resize(std::max(j - from_ + 1, near_.size() * 3 / 2), MarkNear{kUnmeasured, {}});
    MarkNear& n = near_[j - from_];
    if (n.dist == kUnmeasured) n = measure(j);
    return n;
  }

 private:
  static constexpr double kUnmeasured = -1;
  std::size_t from_ = 0;        // the first fix asked for
  std::vector<MarkNear> near_;  // from there on, each measured or kUnmeasured
};

// The first fix after `seen` at which the boat comes back to a mark it came within `closest` of, before it is clear
// of it (see kClearM); nothing when it does not. `nearAt(j)` is the boat's MarkNear at fix j; it heads for the mark
// when its course (see CourseOf) is within `awayDeg` of the bearing to it, asked only where that decides (a bearing
// costs).
template <typename NearAt>
std::optional<std::size_t> comesBack(const Fixes& f, const NearAt& nearAt, std::size_t seen, double closest,
                                     double awayDeg) {
  bool left = false;
  CourseOf course(f);
  for (std::size_t j = seen + 1; j < f.size(); ++j) {
    const double cog = course.at(j);
    const MarkNear n = nearAt(j);
    if (std::isnan(n.dist)) continue;
    left = left || n.dist > closest + kLeftM;
    if (n.dist < closest - std::max(kCloserM, kCloserFraction * closest)) return j;
    if (left && n.dist <= closest &&
        core::absAngleDiffDeg(cog, geo::bearingDeg(f.lat[j], f.lon[j], n.mark.lat, n.mark.lon)) <= awayDeg)
      return j;
    if (n.dist > closest + kClearM) return std::nullopt;
  }
  return std::nullopt;
}

// After the fix a rounding showed at, a boat this much further from the mark than it was there has left it for the next
// leg: a later crossing is the boat sailing back past it (a retired boat heading home), not its pass (metres).
inline constexpr double kLeftMarkM = 20;

struct MarkPass {
  std::optional<std::size_t> at;  // the first fix after the crossing
  double ts = kNaN;               // when it crossed: at that fix, or across a gap before it between the fixes either side
  bool shortOf = false;           // the fix the rounding was seen at is still short of the line
};

// A boat that crossed the line and then, the mark on the side it rounds it, came more than kOverstoodM closer to the
// mark and to within kOverstoodShare of the distance, had overstood: it crossed far out, came back and passed the mark
// where it came closest. One going round, however wide, closes in by less. It has left the mark once it is kPassLeftM
// further off than its closest (metres).
inline constexpr double kOverstoodM = 45, kOverstoodShare = 0.45, kPassLeftM = 30;

// Over the fixes of a leg from `from`: the boat's crossings, within `reach` of the mark, of the line through the mark
// at right angles to the leg from `origin`. A boat that loops or tacks round a mark crosses it more than once and
// passed the mark on its last crossing, which may come after fix `seen` (where the rounding showed), while the boat is
// still within `reach` and has not left the mark (kLeftMarkM); one that overstood, where it came closest after it.
// `nearAt(j)` is the boat's MarkNear at fix j.
template <typename NearAt>
MarkPass markPass(const Fixes& f, const NearAt& nearAt, geo::LatLon origin, std::size_t from, std::size_t seen,
                  double reach) {
  MarkPass pass;
  // The leg's flat frame at a fix: the mark from the origin and the fix from the mark (degrees, longitude scaled by k).
  struct Frame {
    double lx, ly, px, py;
    // Metres along the leg from the mark and across it.
    std::pair<double, double> onLeg() const {
      const double len = std::hypot(lx, ly);
      return {(px * lx + py * ly) / len * geo::kMetresPerDegLat, (lx * py - ly * px) / len * geo::kMetresPerDegLat};
    }
    // Whether the fix is past the mark along the leg (+1), short of it (-1), or neither (a NaN): the dot product's sign
    // where dividing it by the leg's length keeps it (no overflow, no underflow), else the distance along itself.
    int side() const {
      const double dot = px * lx + py * ly;
      if (std::fabs(lx) <= 1e3 && std::fabs(ly) <= 1e3 && std::isfinite(dot) && (dot == 0 || std::fabs(dot) >= 1e-300))
        return dot < 0 ? -1 : 1;
      const double along = onLeg().first;
      return along < 0 ? -1 : along >= 0 ? 1 : 0;
    }
  };
  // The fix before, in its own frame: its distances along and across are taken only where the boat crossed the line.
  Frame last{};
  int lastSide = 0;
  std::size_t beforeAt = from;
  const double k = std::cos(geo::toRad(origin.lat));
  // Crossings by side (+1 left of the leg) with their times, and the boat's turn while near the mark (degrees,
  // clockwise positive): a boat turning anticlockwise rounds the mark to port, and passes it on the right of the leg.
  struct Crossing {
    std::size_t at;
    int side;
    double ts;
    double off;  // how far off the mark it crossed
  };
  std::vector<Crossing> crossings;
  // Per fix looked at: its distance from the mark and where it was from it.
  struct Near {
    std::size_t at;
    double dist;
    double px, py;  // the fix from the mark, flat
    double course;  // the boat's (see CourseOf)
    geo::LatLon mark;
    // Whether the mark lies to the boat's left, asked only of the fixes after the crossing it passed on.
    bool markLeft() const {
      const double c = geo::toRad(course);
      return std::isfinite(c) && std::sin(c) * -py - std::cos(c) * -px > 0;
    }
  };
  std::vector<Near> nears;
  nears.reserve(seen >= from ? seen - from + 1 : 0);
  double turn = 0, lastCog = kNaN, atSeen = kNaN;
  CourseOf course(f), heading(f);  // near the mark (its turn), and at every fix looked at
  for (std::size_t j = from; j < f.size(); ++j) {
    const MarkNear n = nearAt(j);
    if (std::isnan(n.mark.lat)) continue;
    const geo::LatLon* m = &n.mark;
    const double d = n.dist;
    if (j > seen && (d > reach || d > atSeen + kLeftMarkM)) break;
    if (j <= seen) atSeen = d;
    const double headingAt = heading.at(j);
    if (const double cog = d <= reach ? course.at(j) : kNaN; std::isfinite(cog)) {
      if (std::isfinite(lastCog)) turn += std::remainder(cog - lastCog, 360.0);
      lastCog = cog;
    }
    // The leg has no length with the mark at its origin.
    const Frame here{(m->lon - origin.lon) * k, m->lat - origin.lat, (f.lon[j] - m->lon) * k, f.lat[j] - m->lat};
    if (here.lx == 0 && here.ly == 0) continue;
    const int hereSide = here.side();
    nears.push_back({j, d, here.px, here.py, headingAt, *m});
    if (lastSide < 0 && hereSide > 0) {
      // Across a gap the fix after it may be far on round the mark: the boat crossed where the straight line between
      // the fixes either side meets the line, and on that side.
      const auto [before, acrossBefore] = last.onLeg();
      const auto [along, across] = here.onLeg();
      const double u = before / (before - along);
      const double off = std::fabs(acrossBefore + (across - acrossBefore) * u);
      double side = across, ts = f.ts[j];
      if (straightAcrossGap(f, beforeAt, j)) {
        side = acrossBefore + (across - acrossBefore) * u;
        ts = tsBetween(f, beforeAt, j, u);
      }
      if (std::fabs(side) <= reach) crossings.push_back({j, side > 0 ? 1 : -1, ts, off});
    }
    last = here;
    lastSide = hereSide;
    beforeAt = j;
    if (j == seen) pass.shortOf = hereSide < 0;
  }
  const int side = turn < -kTurnDeg ? -1 : turn > kTurnDeg ? 1 : 0;
  const Crossing* passed = nullptr;
  for (const Crossing& c : crossings)
    if (side == 0 || c.side == side) passed = &c;
  if (!passed && !crossings.empty()) passed = &crossings.back();
  if (!passed) return pass;
  pass.at = passed->at, pass.ts = passed->ts;
  // Passing to port (turning anticlockwise) the boat has the mark on its left.
  const Near* best = nullptr;
  for (const Near& n : nears) {
    if (n.at < passed->at) continue;
    if (best && n.dist > best->dist + kPassLeftM) break;
    if ((!best || n.dist < best->dist) && (side == 0 || n.markLeft() == (side < 0))) best = &n;
  }
  if (best && best->dist < passed->off - kOverstoodM && best->dist < kOverstoodShare * passed->off) {
    pass.at = best->at;
    pass.ts = nearestTs(f, best->at, std::span(&best->mark, 1), from, nears.back().at);
  }
  return pass;
}

// A boat's fixes and a buoy's each stray by a metre or two: a boat seen to cross a gate's line this close outside an
// end went through the gate at that end (metres).
inline constexpr double kGateEndSlackM = 3;

// Over the fixes from `from`: the first fix after the boat went through a gate, from one side of the line between
// its ends to the other between them (see kGateEndSlackM), and when it crossed (across a gap, where the straight line
// between the fixes either side meets the gate's line; see straightAcrossGap). Looked for up to fix `seen` and on while the boat stays
// within `reach` of the gate's middle. `endsAt(ts)` gives the two ends, empty where they have no position.
template <typename EndsAt>
MarkPass gatePass(const Fixes& f, const EndsAt& endsAt, std::size_t from, std::size_t seen, double reach) {
  // The boat's side at the fix before, against the ends where they were then: ends that jitter as the boat sits on
  // the line can put both fixes on one side when measured against the ends of either fix alone.
  double last = kNaN;
  // The side the boat began the leg on: a boat that went round an end from outside and comes back through the gate
  // towards the next mark has not passed it again.
  int startSide = 0;
  std::optional<LineFrame> line;
  for (std::size_t j = from + 1; j < f.size(); ++j) {
    const std::optional<std::pair<geo::LatLon, geo::LatLon>> e = endsAt(f.ts[j]);
    if (!e) {
      last = kNaN;
      continue;
    }
    const auto [e1, e2] = *e;
    const geo::LatLon p{f.lat[j], f.lon[j]}, q{f.lat[j - 1], f.lon[j - 1]};
    if (j > seen && geo::distanceMeters(p.lat, p.lon, (e1.lat + e2.lat) / 2, (e1.lon + e2.lon) / 2) > reach) break;
    // Ends found by their nearest fixes stay put over the ten fixes a second of a boat.
    if (!line || !line->between(e1, e2)) line.emplace(e1, e2, std::cos(geo::toRad(e1.lat)));
    const double now = line->at(p).left, before = line->at(q).left;
    if (startSide == 0 && before != 0) startSide = before > 0 ? 1 : -1;
    const bool flipped = ((now > 0) != (before > 0) && now != before) ||
                         (std::isfinite(last) && (now > 0) != (last > 0) && now != last);
    last = now;
    if (flipped && (now > 0) != (startSide > 0) && crossedBetweenEnds(q, p, e1, e2, kGateEndSlackM)) {
      if (!straightAcrossGap(f, j - 1, j) || !(before != now)) return {j, f.ts[j]};
      return {j, tsBetween(f, j - 1, j, std::clamp(before / (before - now), 0.0, 1.0))};
    }
  }
  return {};
}

// A boat that went round one end of a gate from outside it, never between its ends: the fix nearest the end it went
// round, over the fixes from `from` up to fix `seen` and on while the boat stays within `reach` of the gate's middle.
// The end it went round is the one it came nearer (by kLeftMarkM), else the one it turned about by more (by
// kGateTurnDeg; a boat that sails on along the gate passes the other as close), else the one it reached first.
// Its time is when it came nearest that end (see nearestTs). Nothing when no fix has both ends.
inline constexpr double kGateTurnDeg = 20;
template <typename EndsAt>
MarkPass gateEndClosest(const Fixes& f, const EndsAt& endsAt, std::size_t from, std::size_t seen, double reach) {
  // Per fix: the distance to each end, NaN where the ends have no position.
  std::vector<std::array<double, 2>> dist;
  LatitudeCos cosE1, cosE2;
  for (std::size_t j = from; j < f.size(); ++j) {
    const std::optional<std::pair<geo::LatLon, geo::LatLon>> e = endsAt(f.ts[j]);
    if (!e) {
      dist.push_back({kNaN, kNaN});
      continue;
    }
    const auto [e1, e2] = *e;
    if (j > seen && geo::distanceMeters(f.lat[j], f.lon[j], (e1.lat + e2.lat) / 2, (e1.lon + e2.lon) / 2) > reach)
      break;
    const double cosAt = geo::latitudeCos(f.lat[j]);
    dist.push_back({geo::distanceMetersCos(f.lat[j], f.lon[j], e1.lat, e1.lon, cosAt, cosE1(e1.lat)),
                    geo::distanceMetersCos(f.lat[j], f.lon[j], e2.lat, e2.lon, cosAt, cosE2(e2.lat))});
  }
  std::optional<std::size_t> at[2];
  double closest[2] = {kInf, kInf}, turn[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    for (std::size_t i = 0; i < dist.size(); ++i)
      if (dist[i][k] < closest[k]) closest[k] = dist[i][k], at[k] = from + i;
    double lastCog = kNaN;
    CourseOf course(f);
    for (std::size_t i = 0; i < dist.size(); ++i) {
      if (!(dist[i][k] <= closest[k] + kLeftMarkM)) continue;
      const double cog = course.at(from + i);
      if (!std::isfinite(cog)) continue;
      if (std::isfinite(lastCog)) turn[k] += std::remainder(cog - lastCog, 360.0);
      lastCog = cog;
    }
  }
  int end = 0;
  if (!at[0] || !at[1]) {
    end = at[0] ? 0 : 1;
  } else if (std::fabs(closest[1] - closest[0]) > kLeftMarkM) {
    end = closest[1] < closest[0] ? 1 : 0;
  } else {
    const double by = std::fabs(turn[1]) - std::fabs(turn[0]);
    end = by > kGateTurnDeg || (by >= -kGateTurnDeg && *at[1] < *at[0]) ? 1 : 0;
  }
  if (!at[end]) return {};
  const auto e = endsAt(f.ts[*at[end]]);
  const geo::LatLon point = end == 0 ? e->first : e->second;
  return {at[end], nearestTs(f, *at[end], std::span(&point, 1), from, from + dist.size() - 1)};
}

}  // namespace selvane::playback::detail
