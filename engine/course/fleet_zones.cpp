#include "engine/course/fleet_zones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "engine/core/angles.h"
#include "engine/core/stats.h"
#include "engine/course/course_shapes.h"
#include "engine/course/roles.h"

namespace selvane::course::fleet {
namespace {

double dist(geo::LatLon a, geo::LatLon b) { return geo::distanceMeters(a.lat, a.lon, b.lat, b.lon); }

int neededBoats(const RaceDoc& doc) {
  return std::max(kZoneMinBoats, static_cast<int>(std::ceil(static_cast<double>(doc.boats.size()) * kZoneFleetFraction)));
}

// Latitude alone bounds a great-circle distance from below: a fix this many degrees of latitude away is out of reach.
double latitudeReachDeg(double metres) { return metres / geo::kEarthRadiusM * 180 / std::numbers::pi; }

// dist(p, c) < radiusM, without measuring a point that lies out of reach by latitude alone (by a margin over the
// measure's rounding).
bool within(geo::LatLon p, geo::LatLon c, double radiusM) {
  return std::fabs(p.lat - c.lat) < 1.01 * latitudeReachDeg(radiusM) && dist(p, c) < radiusM;
}

double fleetSize(const RaceDoc& doc) { return std::max<double>(1, static_cast<double>(doc.boats.size())); }

}  // namespace

namespace {

// The passes of the fleet over turn points in time order.
std::vector<VisitPeak> passesOf(std::span<const TurnPoint* const> in, bool boatsFirst) {
  std::vector<VisitPeak> visits;
  std::vector<int> boats;
  std::size_t begin = 0;
  // Each boat of a pass rounds one mark before the next: the middle of the pass orders two marks a short reach apart
  // even when the fleet is spread over minutes.
  // A mark and its offset: the middle of the boats' first turns there, so that the offset, which every boat turns at
  // after its mark, comes after it however long each boat's turns there run on.
  auto close = [&](std::size_t end) {
    if (visits.empty()) return;
    if (!boatsFirst) {
      visits.back().midTs = in[begin + (end - begin) / 2]->ts;
      return;
    }
    std::vector<double> first;
    std::vector<int> seen;
    for (std::size_t i = begin; i < end; ++i) {
      if (std::find(seen.begin(), seen.end(), in[i]->boat) != seen.end()) continue;
      seen.push_back(in[i]->boat);
      first.push_back(in[i]->ts);
    }
    visits.back().midTs = first[first.size() / 2];
  };
  // A fast fleet is back at a mark within minutes: a boat of the pass turning there again long after its last turn
  // there begins the next pass.
  std::vector<double> last;  // per boat of the pass, its latest turn
  auto returned = [&](const TurnPoint& p) {
    const auto it = std::find(boats.begin(), boats.end(), p.boat);
    return it != boats.end() && p.ts - last[static_cast<std::size_t>(it - boats.begin())] > kVisitReturnMs;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i == 0 || in[i]->ts - in[i - 1]->ts > kVisitGapMs || returned(*in[i])) {
      close(i);
      begin = i;
      visits.push_back({in[i]->ts, in[i]->ts, in[i]->ts, 0, 0});
      boats.clear();
      last.clear();
    }
    VisitPeak& v = visits.back();
    v.ts1 = in[i]->ts;
    v.n += 1;
    const auto it = std::find(boats.begin(), boats.end(), in[i]->boat);
    if (it == boats.end()) {
      boats.push_back(in[i]->boat);
      last.push_back(in[i]->ts);
      v.boats += 1;
    } else {
      last[static_cast<std::size_t>(it - boats.begin())] = in[i]->ts;
    }
  }
  close(in.size());
  return visits;
}

std::vector<const TurnPoint*> byTime(std::span<const TurnPoint> points, std::optional<EngineZone> zone) {
  std::vector<const TurnPoint*> in;
  for (const auto& p : points) {
    if (!zone || within({p.lat, p.lon}, {zone->lat, zone->lon}, kMarkClearM)) in.push_back(&p);
  }
  std::stable_sort(in.begin(), in.end(), [](const TurnPoint* a, const TurnPoint* b) { return a->ts < b->ts; });
  return in;
}

}  // namespace

std::vector<VisitPeak> zoneVisitPeaks(std::span<const TurnPoint> points, const EngineZone& zone, bool boatsFirst) {
  return passesOf(byTime(points, zone), boatsFirst);
}

std::vector<TurnPoint> zoneTurnPoints(const RaceDoc& cleaned, const GunEstimate& gun) {
  return turnPoints(cleaned, gun.ts.value_or(0), cleaned.raceStage.endTs);
}

namespace {

// One turn of one boat inside a zone: a run of its turn points, each less than kTurnRunGapMs after the one before and
// less than kOffsetMinApartM from it.
struct ZoneTurn {
  std::vector<std::size_t> points;  // indexes into the turn points
  double lat = 0, lon = 0;          // their mean
  double turnDeg = 0;               // how far the boat's course turned over it, clockwise positive (degrees)
  std::optional<double> reachTs;    // split off the turn after it at a reach: when the reach began (ms)
};

// The index of the boat's first fix at or after ts (the fix count when none is).
std::size_t fixAtOrAfter(const std::vector<EngineFix>& f, double ts) {
  return static_cast<std::size_t>(
      std::lower_bound(f.begin(), f.end(), ts, [](const EngineFix& x, double t) { return x.ts < t; }) - f.begin());
}

// The boat's course from the fix one wide baseline before `fromTs` to the fix one wide baseline after `toTs`, as a
// turn in (-180, 180], clockwise positive: which way it turned at a mark. The baselines reach no further than
// `sinceTs` back and `untilTs` ahead: a rounding and its offset a short reach away together turn a boat by more than
// half a turn, which measured as one would read as a turn the other way. With the distances along the track
// (alongTrackM), the walks pass over the fixes surely within the baseline without measuring them.
double courseTurnDeg(const std::vector<EngineFix>& f, double fromTs, double toTs,
                     double sinceTs = -std::numeric_limits<double>::infinity(),
                     double untilTs = std::numeric_limits<double>::infinity(), std::span<const double> along = {}) {
  if (f.empty()) return 0;
  auto index = [&](double ts) { return fixAtOrAfter(f, ts); };
  std::size_t a = std::min(index(fromTs), f.size() - 1), b = std::min(index(toTs), f.size() - 1);
  const std::size_t i = a, j = b;
  if (!along.empty()) {
    const double reach = kAlongShare * kTurnWideBaselineM;
    // Back: the walk passes every fix from `passed` to i, each near and its fix before no earlier than sinceTs.
    const auto near = static_cast<std::size_t>(
        std::partition_point(along.begin(), along.begin() + static_cast<std::ptrdiff_t>(i),
                             [&](double x) { return along[i] - x >= reach; }) -
        along.begin());
    const std::size_t passed = std::max({near, index(sinceTs) + 1, std::size_t{1}});
    if (passed <= i) a = passed - 1;
    // Ahead: every fix from j up to `stop`, each near, its next fix there and no later than untilTs.
    const auto far = static_cast<std::size_t>(
        std::partition_point(along.begin() + static_cast<std::ptrdiff_t>(j) + 1, along.end(),
                             [&](double x) { return x - along[j] < reach; }) -
        along.begin());
    const auto late = static_cast<std::size_t>(
        std::upper_bound(f.begin(), f.end(), untilTs, [](double t, const EngineFix& x) { return t < x.ts; }) -
        f.begin());
    const std::size_t stop = std::min({far, late > 0 ? late - 1 : 0, f.size() - 1});
    if (stop > j) b = stop;
  }
  while (a > 0 && f[a - 1].ts >= sinceTs && dist({f[a].lat, f[a].lon}, {f[i].lat, f[i].lon}) < kTurnWideBaselineM) --a;
  while (b + 1 < f.size() && f[b + 1].ts <= untilTs &&
         dist({f[b].lat, f[b].lon}, {f[j].lat, f[j].lon}) < kTurnWideBaselineM) {
    ++b;
  }
  if (a == i || b == j) return 0;
  const double in = geo::bearingDeg(f[a].lat, f[a].lon, f[i].lat, f[i].lon);
  const double out = geo::bearingDeg(f[j].lat, f[j].lon, f[b].lat, f[b].lon);
  return core::angleDiffDeg(out, in);
}

// How far the boat's course turns at fix i between the fixes `baselineM` behind and ahead of it (degrees), or none
// at a track's end. With the distances along the track (alongTrackM), the walks pass over the fixes surely within
// the baseline without measuring them.
std::optional<double> bendDegAt(const std::vector<EngineFix>& f, std::size_t i, double baselineM,
                                std::span<const double> along = {}) {
  std::size_t back = i, front = i;
  if (!along.empty()) {
    const double reach = kAlongShare * baselineM;
    const auto* const at = along.data() + i;
    const auto* const behind = std::partition_point(along.data(), at, [&](double a) { return *at - a >= reach; });
    back = behind > along.data() ? static_cast<std::size_t>(behind - along.data()) - 1 : 0;
    const auto* const ahead =
        std::partition_point(at + 1, along.data() + along.size(), [&](double a) { return a - *at < reach; });
    front = std::min(static_cast<std::size_t>(ahead - along.data()), f.size() - 1);
  }
  while (back > 0 && dist({f[back].lat, f[back].lon}, {f[i].lat, f[i].lon}) < baselineM) --back;
  while (front + 1 < f.size() && dist({f[front].lat, f[front].lon}, {f[i].lat, f[i].lon}) < baselineM) ++front;
  if (back == i || front == i) return std::nullopt;
  const double in = geo::bearingDeg(f[back].lat, f[back].lon, f[i].lat, f[i].lon);
  const double out = geo::bearingDeg(f[i].lat, f[i].lon, f[front].lat, f[front].lon);
  return core::absAngleDiffDeg(in, out);
}

// What the turns in the zones ask of each boat's track again and again, found once: whether its course turns at a fix
// by more than kReachEndTurnDeg between the fixes one turn baseline (15 m) behind and ahead of it.
class TrackWalks {
 public:
  explicit TrackWalks(const RaceDoc& doc) : doc_(doc), along_(doc.boats.size()), sharp_(doc.boats.size()) {}

  bool turnsSharplyAt(std::size_t boat, std::size_t i) const {
    const std::span<const double> a = along(boat);
    auto& known = sharp_[boat];
    if (known[i] == kUnknown) {
      known[i] = bendDegAt(doc_.boats[boat].fixes, i, kTurnBaselineM, a).value_or(0) > kReachEndTurnDeg;
    }
    return known[i] != 0;
  }
  // The distances along the boat's track to its fixes (alongTrackM).
  std::span<const double> along(std::size_t boat) const {
    if (sharp_[boat].empty()) {
      sharp_[boat].assign(doc_.boats[boat].fixes.size(), kUnknown);
      along_[boat] = alongTrackM(doc_.boats[boat].fixes);
    }
    return along_[boat];
  }

 private:
  static constexpr std::int8_t kUnknown = -1;
  const RaceDoc& doc_;
  mutable std::vector<std::vector<double>> along_;
  mutable std::vector<std::vector<std::int8_t>> sharp_;
};

// Where a boat's one run of bends from `fromTs` to `toTs` holds two turns with a straight reach between them: the
// times of the last fix of the first turn and of the first fix of the second, or none. The reach is the longest
// stretch between two sharp turns, at least kOffsetMinApartM long and straight (its two halves within
// kReachStraightDeg of each other; an arc of 60 m turns that much over 20 m).
struct ReachSplit {
  double reachTs = 0, secondTs = 0;  // (ms)
};
std::optional<ReachSplit> reachSplitTs(const RaceDoc& cleaned, const TrackWalks& walks, std::size_t boat, double fromTs,
                                       double toTs) {
  const auto& f = cleaned.boats[boat].fixes;
  auto index = [&](double ts) { return fixAtOrAfter(f, ts); };
  const std::size_t a = index(fromTs), b = std::min(index(toTs), f.size() - 1);
  std::optional<std::size_t> last;
  std::optional<ReachSplit> at;
  double longest = kOffsetMinApartM;
  for (std::size_t i = a; i <= b && i < f.size(); ++i) {
    if (!walks.turnsSharplyAt(boat, i)) continue;
    if (last && i > *last + 1) {
      const geo::LatLon p{f[*last].lat, f[*last].lon}, q{f[i].lat, f[i].lon};
      const double apart = dist(p, q);
      const auto& m = f[(*last + i) / 2];
      const bool straight = core::absAngleDiffDeg(geo::bearingDeg(p.lat, p.lon, m.lat, m.lon),
                                         geo::bearingDeg(m.lat, m.lon, q.lat, q.lon)) < kReachStraightDeg;
      if (apart >= longest && straight) {
        longest = apart;
        at = ReachSplit{f[*last].ts, f[i].ts};
      }
    }
    last = i;
  }
  return at;
}

// The turns each boat made inside the zone (its points less than radiusM from the zone's centre), per boat in time
// order.
std::vector<std::vector<ZoneTurn>> turnsInZone(std::span<const TurnPoint> points, const EngineZone& zone,
                                               const RaceDoc& cleaned, const TrackWalks& walks,
                                               double radiusM = kMarkClearM) {
  const std::size_t boats = cleaned.boats.size();
  std::vector<std::vector<std::size_t>> byBoat(boats);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto b = static_cast<std::size_t>(points[i].boat);
    if (b < boats && within({points[i].lat, points[i].lon}, {zone.lat, zone.lon}, radiusM)) byBoat[b].push_back(i);
  }
  std::vector<std::vector<ZoneTurn>> out(boats);
  for (std::size_t b = 0; b < boats; ++b) {
    auto& idx = byBoat[b];
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t x, std::size_t y) { return points[x].ts < points[y].ts; });
    for (std::size_t k = 0; k < idx.size(); ++k) {
      const TurnPoint& p = points[idx[k]];
      if (k == 0 || p.ts - points[idx[k - 1]].ts > kTurnRunGapMs ||
          dist({p.lat, p.lon}, {points[idx[k - 1]].lat, points[idx[k - 1]].lon}) >= kOffsetMinApartM) {
        out[b].emplace_back();
      }
      out[b].back().points.push_back(idx[k]);
    }
    // A slow boat reaches from Mark 1 to its offset within its bend baseline of both: its bends there run into one,
    // split at the reach between the two turns.
    for (std::size_t k = 0; k < out[b].size(); ++k) {
      auto& t = out[b][k].points;
      const auto at = reachSplitTs(cleaned, walks, b, points[t.front()].ts, points[t.back()].ts);
      if (!at) continue;
      const auto cut = std::find_if(t.begin(), t.end(), [&](std::size_t i) { return points[i].ts >= at->secondTs; });
      if (cut == t.begin() || cut == t.end()) continue;
      out[b][k].reachTs = at->reachTs;
      ZoneTurn second;
      second.points.assign(cut, t.end());
      t.erase(cut, t.end());
      out[b].insert(out[b].begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(second));
    }
    for (std::size_t k = 0; k < out[b].size(); ++k) {
      ZoneTurn& t = out[b][k];
      for (std::size_t i : t.points) {
        t.lat += points[i].lat;
        t.lon += points[i].lon;
      }
      t.lat /= static_cast<double>(t.points.size());
      t.lon /= static_cast<double>(t.points.size());
      // Each turn is measured on its own, no further than the boat's turns before and after it in the zone; one split
      // off the next at a reach, to the reach.
      const double from = points[t.points.front()].ts, last = points[t.points.back()].ts;
      const double since = k > 0 ? points[out[b][k - 1].points.back()].ts : -std::numeric_limits<double>::infinity();
      const double until =
          k + 1 < out[b].size() ? points[out[b][k + 1].points.front()].ts : std::numeric_limits<double>::infinity();
      t.turnDeg = courseTurnDeg(cleaned.boats[b].fixes, from, std::min(last, t.reachTs.value_or(last)), since, until,
                                walks.along(b));
    }
  }
  return out;
}

// Where the offset lies from its mark: at least 25 m away, more than twice as far across the wind as along it, and not
// above it.
bool besideAndNotAbove(const AxisOffsets& o, double ratio = kOffsetBesideRatio) {
  return std::hypot(o.up, o.across) >= kOffsetMinApartM && std::fabs(o.across) > ratio * std::fabs(o.up) &&
         !(o.up > kOffsetRiseFraction * std::fabs(o.across));
}

// A boat rounds its offset to the same side as Mark 1, turning the same way at both; bearing away and gybing at once
// turns it one way and then the other.
bool sameWay(const ZoneTurn& a, const ZoneTurn& b) { return a.turnDeg * b.turnDeg > 0; }

// A boat rounding a mark turns towards its offset: clockwise (to starboard) when the offset lies clockwise of the
// wind axis from the mark. The last tack onto the layline beside the offset turns the boat the same way as its rounding
// of Mark 1 next, but away from Mark 1.
bool towards(const ZoneTurn& a, const AxisOffsets& toOffset) { return a.turnDeg * toOffset.across > 0; }

// A boat rounds Mark 1 over its top and reaches off from there to the offset: its turn at the offset begins a reach
// (kOffsetMinApartM or more) on from the farthest up the wind it sailed since its turn at Mark 1. A fast boat's wide
// arc over the top bends twice, and the second time where it bears away from the top of its way.
bool reachedOffTop(const std::vector<EngineFix>& f, double axisDeg, double markTs, double offsetTs) {
  if (f.empty()) return false;
  const std::size_t from = std::min(fixAtOrAfter(f, markTs), f.size() - 1);
  const std::size_t to = std::min(fixAtOrAfter(f, offsetTs), f.size() - 1);
  std::size_t top = from;
  double highest = 0;
  for (std::size_t i = from; i <= to; ++i) {
    const double up = axisOffsets({f[from].lat, f[from].lon}, axisDeg, {f[i].lat, f[i].lon}).up;
    if (up > highest) {
      highest = up;
      top = i;
    }
  }
  return dist({f[top].lat, f[top].lon}, {f[to].lat, f[to].lon}) >= kOffsetMinApartM;
}

// The share of its speed a boat lost through a turn from `fromTs` to `toTs`: its slowest there against its fastest in
// the kTurnEntryMs before (NaN where its fixes carry no speed). Bearing away round a mark it keeps its speed or gains;
// a tack, the bow through the wind, costs far more.
double turnSpeedLoss(const std::vector<EngineFix>& f, double fromTs, double toTs) {
  double entry = 0, slowest = std::numeric_limits<double>::infinity();
  for (std::size_t i = fixAtOrAfter(f, fromTs - kTurnEntryMs); i < f.size() && f[i].ts <= toTs; ++i) {
    if (std::isnan(f[i].sog)) continue;
    if (f[i].ts <= fromTs) entry = std::max(entry, f[i].sog);
    if (f[i].ts >= fromTs) slowest = std::min(slowest, f[i].sog);
  }
  if (!(entry > 0) || std::isinf(slowest)) return std::numeric_limits<double>::quiet_NaN();
  return 1 - slowest / entry;
}

// A boat that rounds Mark 1 and then its offset turns twice: first inside the 80 m cluster, then a short reach away
// (within 160 m of its first turn, not of the cluster's centre, which the layline tacks below the mark pull off it:
// the offset may lie outside the cluster when too few boats turned there sharply enough to make a cluster of its
// own), beside the first turn (more than twice as far across the wind as down from it, and not above it), soon after
// it, turned the same way and towards it (a boat that tacks onto the layline beside the offset and then rounds Mark 1
// turns twice too, away from Mark 1), before its last leg (which rounds no mark). When enough boats do that, their
// second turns are a zone of their own: the points of those turns (and of the first turns before them, in `first`),
// else none. `boatsOut`: how many boats turned so; `lossOut`: the median share of its speed each of them lost through
// its first such turn (turnSpeedLoss; NaN when none was measured).
std::vector<std::size_t> offsetTurns(std::span<const TurnPoint> points, const EngineZone& zone,
                                     const RaceDoc& cleaned, const TrackWalks& walks, std::optional<double> axisDeg,
                                     int needed, std::vector<std::size_t>& first, int& boatsOut, double& lossOut) {
  first.clear();
  boatsOut = 0;
  lossOut = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> losses;
  if (!axisDeg) return {};
  const auto turns = turnsInZone(points, zone, cleaned, walks, kMarkClearM + kOffsetPairMaxM);
  const geo::LatLon centre{zone.lat, zone.lon};
  std::vector<std::size_t> second;
  int boats = 0;
  for (const auto& list : turns) {
    bool any = false;
    const auto& lastLeg = cleaned.boats[static_cast<std::size_t>(&list - turns.data())].finishingTs;
    for (std::size_t k = 1; k < list.size(); ++k) {
      const ZoneTurn& a = list[k - 1];
      const ZoneTurn& b = list[k];
      if (!(dist({a.lat, a.lon}, centre) < kMarkClearM)) continue;
      if (lastLeg && !(points[b.points.front()].ts < *lastLeg)) continue;
      if (points[b.points.front()].ts - points[a.points.back()].ts > kOffsetTurnGapMs || !sameWay(a, b)) continue;
      if (!(dist({a.lat, a.lon}, {b.lat, b.lon}) < kOffsetPairMaxM)) continue;
      const AxisOffsets o = axisOffsets({a.lat, a.lon}, *axisDeg, {b.lat, b.lon});
      if (!besideAndNotAbove(o) || !towards(a, o)) continue;
      second.insert(second.end(), b.points.begin(), b.points.end());
      first.insert(first.end(), a.points.begin(), a.points.end());
      if (!any) {
        const auto& f = cleaned.boats[static_cast<std::size_t>(&list - turns.data())].fixes;
        const double loss = turnSpeedLoss(f, points[a.points.front()].ts, points[a.points.back()].ts);
        if (!std::isnan(loss)) losses.push_back(loss);
      }
      any = true;
    }
    boats += any ? 1 : 0;
  }
  boatsOut = boats;
  if (const auto m = core::upperMedian(losses)) lossOut = *m;
  if (boats < needed) first.clear();
  return boats >= needed ? second : std::vector<std::size_t>{};
}

// Whether zone b lies where an offset lies from zone a, from their centres: less than kOffsetPairMaxM away, beside it
// and not above it. Two halves of one wide arc over the top lie within a cluster's reach of each other: there b must
// lie as squarely beside a as one boat's two turns do.
bool offsetZoneBeside(const EngineZone& za, const EngineZone& zb, double axisDeg) {
  const geo::LatLon pa{za.lat, za.lon}, pb{zb.lat, zb.lon};
  const double apart = dist(pa, pb);
  const double ratio = apart < kTurnClusterM ? kOffsetBesideRatio : kOffsetPairBesideRatio;
  return apart < kOffsetPairMaxM && besideAndNotAbove(axisOffsets(pa, axisDeg, pb), ratio);
}

// The boats that turned at zone b soon after zone a, the same way (their turns in each, per boat), and that `also`
// (boat, its turn at a, its turn at b, the zones' distance apart) accepts; none when b does not lie where an offset
// lies from a.
template <class Also>
int turnedNextAt(const EngineZone& za, const EngineZone& zb, const std::vector<std::vector<ZoneTurn>>& turnsA,
                 const std::vector<std::vector<ZoneTurn>>& turnsB, std::span<const TurnPoint> bends, double axisDeg,
                 Also&& also) {
  const geo::LatLon pa{za.lat, za.lon}, pb{zb.lat, zb.lon};
  const AxisOffsets o = axisOffsets(pa, axisDeg, pb);
  const double apart = dist(pa, pb);
  if (!offsetZoneBeside(za, zb, axisDeg)) return 0;
  int boats = 0;
  for (std::size_t boat = 0; boat < turnsA.size() && boat < turnsB.size(); ++boat) {
    bool next = false;
    for (const auto& ta : turnsA[boat]) {
      for (const auto& tb : turnsB[boat]) {
        const double gap = bends[tb.points.front()].ts - bends[ta.points.back()].ts;
        if (!(gap > 0 && gap <= kOffsetTurnGapMs && sameWay(ta, tb) && towards(ta, o))) continue;
        next = next || also(boat, ta, tb, apart);
      }
    }
    boats += next ? 1 : 0;
  }
  return boats;
}

int turnedNextAt(const EngineZone& za, const EngineZone& zb, const std::vector<std::vector<ZoneTurn>>& turnsA,
                 const std::vector<std::vector<ZoneTurn>>& turnsB, std::span<const TurnPoint> bends, double axisDeg) {
  return turnedNextAt(za, zb, turnsA, turnsB, bends, axisDeg,
                      [](std::size_t, const ZoneTurn&, const ZoneTurn&, double) { return true; });
}

EngineZone zoneOf(std::span<const TurnPoint> points, std::span<const std::size_t> members, int id) {
  EngineZone z;
  z.id = id;
  std::vector<int> boats;
  for (std::size_t i : members) {
    z.lat += points[i].lat;
    z.lon += points[i].lon;
    if (std::find(boats.begin(), boats.end(), points[i].boat) == boats.end()) boats.push_back(points[i].boat);
  }
  z.lat /= static_cast<double>(members.size());
  z.lon /= static_cast<double>(members.size());
  z.boats = static_cast<int>(boats.size());
  return z;
}

// The zones that may hold Mark 1 and its offset: those in the upper half of the course, more than half as far up the
// wind axis from the start line as the farthest zone. A leeward gate's two marks lie beside each other too, and a
// boat turning at one and then bending at the other is no rounding of an offset.
std::vector<bool> upperZones(std::span<const EngineZone> zones, const RaceDoc& cleaned, std::optional<double> axisDeg) {
  std::vector<bool> out(zones.size(), false);
  if (!axisDeg || !cleaned.facts.startLine) return out;
  const geo::LatLon mid = midpoint(cleaned.facts.startLine->a, cleaned.facts.startLine->b);
  std::vector<double> up;
  double top = 0;
  for (const auto& z : zones) {
    up.push_back(axisOffsets(mid, *axisDeg, {z.lat, z.lon}).up);
    top = std::max(top, up.back());
  }
  for (std::size_t k = 0; k < zones.size(); ++k) out[k] = up[k] > kOffsetUpperFraction * top;
  return out;
}

// A boat's last leg (from the "finishing" stage of its rows on) runs from its last rounding to the finish and rounds
// no mark: the distinct boats that turned less than 80 m from the zone's centre from ts0 to ts1 before their last leg
// began (every turn counts for a boat whose rows carry no stages).
int boatsBeforeLastLeg(std::span<const TurnPoint> points, const EngineZone& zone, const RaceDoc& cleaned,
                       double ts0 = -INFINITY, double ts1 = INFINITY) {
  const double reach = latitudeReachDeg(kMarkClearM);
  std::vector<bool> seen(cleaned.boats.size(), false);
  for (const auto& p : points) {
    const auto b = static_cast<std::size_t>(p.boat);
    const auto& last = cleaned.boats[b].finishingTs;
    if (p.ts < ts0 || p.ts > ts1 || (last && !(p.ts < *last)) || !(std::fabs(p.lat - zone.lat) < reach)) continue;
    if (dist({p.lat, p.lon}, {zone.lat, zone.lon}) < kMarkClearM) seen[b] = true;
  }
  return static_cast<int>(std::count(seen.begin(), seen.end(), true));
}

// One scan's zones while they are formed, split, paired and merged: each step below reads and moves them on.
struct ZoneWork {
  const RaceDoc& cleaned;
  std::span<const TurnPoint> points;
  std::optional<double> axisDeg;
  int needed = 0;
  std::vector<TurnCluster> kept;  // the clusters of the zones formed, in their order
  ZoneScan scan;
  std::size_t formed = 0;         // zones formed from clusters; those split off come after them
  std::vector<TurnPoint> bends;   // with the wind axis only
  std::vector<bool> upper;        // per zone formed: high enough up the course to hold Mark 1 and its offset
  // Per zone: whether its visits come from bends of its own (a rounding or its offset), and those bends.
  std::vector<std::vector<TurnPoint>> own;
  std::vector<bool> split;
  // (zone, zone) where enough boats turned at the first and then, a short reach beside it, at the second: the split
  // of the first left to the pairing.
  std::vector<std::pair<int, int>> offsetTurnedAt;
  TrackWalks walks;

  const EngineZone& zoneById(int id) const {
    return *std::find_if(scan.zones.begin(), scan.zones.end(), [&](const EngineZone& e) { return e.id == id; });
  }
  bool hasOffset(std::size_t k) const {
    return std::any_of(scan.zones.begin(), scan.zones.end(),
                       [&](const EngineZone& z) { return z.offsetOf == scan.zones[k].id; });
  }
  void erase(std::size_t k) {
    scan.zones.erase(scan.zones.begin() + static_cast<std::ptrdiff_t>(k));
    own.erase(own.begin() + static_cast<std::ptrdiff_t>(k));
    split.erase(split.begin() + static_cast<std::ptrdiff_t>(k));
  }
};

void addBoats(std::vector<int>& into, const std::vector<int>& from) {
  for (int b : from) {
    if (std::find(into.begin(), into.end(), b) == into.end()) into.push_back(b);
  }
}

// The clusters that enough boats turned in are the zones. A point joins the first cluster in reach, so a second
// cluster can start beside one whose centre then drifts onto it: two zones at one place, one of them named as its
// offset. Clusters closer than an offset lies are one.
void formZones(ZoneWork& w) {
  for (auto& c : clusterTurnPoints(w.points, kTurnClusterM)) {
    if (c.boatCount < w.needed) continue;
    const auto same = std::find_if(w.kept.begin(), w.kept.end(), [&](const TurnCluster& k) {
      return dist(k.center, c.center) < kOffsetMinApartM;
    });
    if (same == w.kept.end()) {
      w.kept.push_back(std::move(c));
      continue;
    }
    same->sumLat += c.sumLat;
    same->sumLon += c.sumLon;
    same->n += c.n;
    same->center = {same->sumLat / same->n, same->sumLon / same->n};
    addBoats(same->boats, c.boats);
    same->boatCount = static_cast<int>(same->boats.size());
  }
  for (const auto& c : w.kept) {
    w.scan.zones.push_back(
        {static_cast<int>(w.scan.zones.size()), c.center.lat, c.center.lon, c.boatCount, std::nullopt, 0});
  }
  w.formed = w.scan.zones.size();
  w.own.resize(w.formed);
  w.split.assign(w.formed, false);
  // Bends, not turn points: the two bends of a rounding and its offset are often each too gentle to be a turn.
  if (w.axisDeg) w.bends = bendPoints(w.cleaned);
  w.upper = upperZones(w.scan.zones, w.cleaned, w.axisDeg);
}

// Whether the offset the boats of zone k turned at (centred at o) lies in a zone of its own, or in the other half of
// a mark's wide arc: a formed zone within a cluster's reach of it. One there lower down than it is the layline tacks
// below the offset (they pull its centre down) unless the fleet turned at it next after zone k (from nearer to the
// offset than zone k is) or just before it (zone k is then its offset, and the boats it holds that turned twice tacked
// beside it onto the layline and then rounded the mark).
// That zone's id, or none.
std::optional<int> offsetInZoneOfItsOwn(const ZoneWork& w, std::size_t k, geo::LatLon o) {
  const EngineZone& self = w.scan.zones[k];
  const geo::LatLon c{self.lat, self.lon};
  const auto here = turnsInZone(w.bends, self, w.cleaned, w.walks);
  auto holdsOffset = [&](const EngineZone& z) {
    const double d = dist({z.lat, z.lon}, o);
    if (z.id == self.id || !(d < kMarkClearM)) return false;
    if (!(axisOffsets(o, *w.axisDeg, {z.lat, z.lon}).up < 0)) return true;
    const auto there = turnsInZone(w.bends, z, w.cleaned, w.walks);
    return (d < dist(c, o) && turnedNextAt(self, z, here, there, w.bends, *w.axisDeg) >= w.needed) ||
           turnedNextAt(z, self, there, here, w.bends, *w.axisDeg) >= w.needed;
  };
  // Of several, the nearest (a mark relaid between laps is two zones, the offset beside both).
  std::optional<int> nearest;
  double best = kMarkClearM;
  for (std::size_t j = 0; j < w.formed; ++j) {
    const EngineZone& z = w.scan.zones[j];
    const double d = dist({z.lat, z.lon}, o);
    if (d < best && holdsOffset(z)) {
      best = d;
      nearest = z.id;
    }
  }
  return nearest;
}

// Zone k split into a rounding and its offset, when enough boats turned twice in it, the second time where an offset
// lies: each half's visits come from its own bends only.
void splitOffOffset(ZoneWork& w, std::size_t k) {
  const auto& bends = w.bends;
  std::vector<std::size_t> rounded;
  double loss = 0;
  const auto paired = offsetTurns(bends, w.scan.zones[k], w.cleaned, w.walks, w.axisDeg, w.needed, rounded,
                                  w.scan.zones[k].offsetTurners, loss);
  // Most of the boats lost more than half their speed at the first turn: they tacked there, beyond the layline, and
  // reached across to the mark, a fast boat's arc over the top. No mark and its offset.
  if (paired.empty() || loss > kTackSpeedLoss) return;
  // Every bend made in the zone goes with the nearer of the two: the rounding or the offset.
  const EngineZone offsetAt = zoneOf(bends, paired, 0);
  const geo::LatLon o{offsetAt.lat, offsetAt.lon}, c{w.scan.zones[k].lat, w.scan.zones[k].lon};
  // The second turns outside the zone are the offset's too, unless a zone of their own lies there: that zone is
  // paired with this one later.
  std::vector<std::size_t> first, second, beyond;
  for (std::size_t i : paired) {
    if (!(dist({bends[i].lat, bends[i].lon}, c) < kMarkClearM)) beyond.push_back(i);
  }
  if (!beyond.empty()) {
    if (const auto z = offsetInZoneOfItsOwn(w, k, o)) {
      w.offsetTurnedAt.push_back({w.scan.zones[k].id, *z});
      return;
    }
  }
  second = beyond;
  for (const auto& list : turnsInZone(bends, w.scan.zones[k], w.cleaned, w.walks)) {
    for (const auto& t : list) {
      auto& to = dist({t.lat, t.lon}, o) < dist({t.lat, t.lon}, c) ? second : first;
      to.insert(to.end(), t.points.begin(), t.points.end());
    }
  }
  if (first.empty() || second.empty()) return;
  const EngineZone a = zoneOf(bends, first, w.scan.zones[k].id);
  EngineZone b = zoneOf(bends, second, static_cast<int>(w.scan.zones.size()));
  if (a.boats < w.needed || b.boats < w.needed) return;
  b.offsetOf = a.id;
  // The zone may hold the offset and the layline tacks below it, while the boats rounded the mark before the
  // offset at a zone of its own beside it: the offset is that zone's.
  const EngineZone roundedAt = zoneOf(bends, rounded, 0);
  const geo::LatLon r{roundedAt.lat, roundedAt.lon};
  double nearest = dist(r, {a.lat, a.lon});
  for (std::size_t j = 0; j < w.formed; ++j) {
    if (j == k || !w.upper[j] || w.scan.zones[j].offsetOf) continue;
    const double d = dist(r, {w.scan.zones[j].lat, w.scan.zones[j].lon});
    if (d < nearest) {
      nearest = d;
      b.offsetOf = w.scan.zones[j].id;
    }
  }
  const EngineZone merged = w.scan.zones[k];
  w.scan.zones[k] = a;
  w.scan.zones.push_back(b);
  w.own.resize(w.scan.zones.size());
  w.split.resize(w.scan.zones.size(), false);
  // A bend that runs on from the rounding into the offset is part of both: its points go with the nearer half.
  const geo::LatLon pa{a.lat, a.lon}, pb{b.lat, b.lon};
  for (const auto& list : turnsInZone(bends, merged, w.cleaned, w.walks)) {
    for (const auto& t : list) {
      for (std::size_t i : t.points) {
        const geo::LatLon p{bends[i].lat, bends[i].lon};
        (dist(p, pb) < dist(p, pa) ? w.own.back() : w.own[k]).push_back(bends[i]);
      }
    }
  }
  for (std::size_t i : beyond) w.own.back().push_back(bends[i]);
  w.split[k] = w.split.back() = true;
}

// A boat laying Mark 1 on the layline bears away onto the reach to its offset by less than a turn: the zone is the
// offset alone. Enough boats that bent just before turning in it, a short reach beside it and outside it, rounded the
// mark there: those bends become the mark's zone, with zone k as its offset. A zone already beside them pairs later.
void splitOffMark(ZoneWork& w, std::size_t k) {
  const EngineZone& zone = w.scan.zones[k];
  if (!w.axisDeg || zone.offsetOf || w.hasOffset(k)) return;
  const auto& bends = w.bends;
  const geo::LatLon centre{zone.lat, zone.lon};
  const auto turns = turnsInZone(bends, zone, w.cleaned, w.walks, kMarkClearM + kOffsetPairMaxM);
  std::vector<std::size_t> marked;
  int boats = 0;
  for (const auto& list : turns) {
    bool any = false;
    const auto& lastLeg = w.cleaned.boats[static_cast<std::size_t>(&list - turns.data())].finishingTs;
    for (std::size_t i = 1; i < list.size(); ++i) {
      const ZoneTurn& a = list[i - 1];
      const ZoneTurn& b = list[i];
      if (dist({a.lat, a.lon}, centre) < kMarkClearM || !(dist({b.lat, b.lon}, centre) < kMarkClearM)) continue;
      if (lastLeg && !(bends[b.points.front()].ts < *lastLeg)) continue;
      if (bends[b.points.front()].ts - bends[a.points.back()].ts > kOffsetTurnGapMs || !sameWay(a, b)) continue;
      if (!(dist({a.lat, a.lon}, {b.lat, b.lon}) < kOffsetPairMaxM)) continue;
      const AxisOffsets o = axisOffsets({a.lat, a.lon}, *w.axisDeg, {b.lat, b.lon});
      if (!besideAndNotAbove(o) || !towards(a, o)) continue;
      marked.insert(marked.end(), a.points.begin(), a.points.end());
      any = true;
    }
    boats += any ? 1 : 0;
  }
  if (boats < w.needed) return;
  EngineZone mark = zoneOf(bends, marked, static_cast<int>(w.scan.zones.size()));
  if (mark.boats < w.needed) return;
  for (const auto& z : w.scan.zones) {
    if (z.id != zone.id && dist({z.lat, z.lon}, {mark.lat, mark.lon}) < kMarkClearM) return;
  }
  w.scan.zones[k].offsetOf = mark.id;
  w.scan.zones.push_back(mark);
  w.own.resize(w.scan.zones.size());
  w.split.resize(w.scan.zones.size(), false);
  w.own[k].clear();
  for (const auto& list : turnsInZone(bends, w.scan.zones[k], w.cleaned, w.walks)) {
    for (const auto& t : list) {
      for (std::size_t i : t.points) w.own[k].push_back(bends[i]);
    }
  }
  for (std::size_t i : marked) w.own.back().push_back(bends[i]);
  w.split[k] = w.split.back() = true;
}

void splitOffsets(ZoneWork& w) {
  for (std::size_t k = 0; k < w.formed; ++k) {
    if (w.upper[k]) splitOffOffset(w, k);
  }
  for (std::size_t k = 0; k < w.formed; ++k) {
    if (w.upper[k] && !w.split[k]) splitOffMark(w, k);
  }
}

// The boats that turned at zone b soon after zone a, the same way; none when b does not lie where an offset lies
// from a. Two zones within a cluster's reach of each other may be the two halves of one arc over the top: there a
// boat counts when it reached off from the top of its way to its turn at b (with reached false, when it did not).
// The boats' turns are those in the zones as they were when this was made.
class NextTurns {
 public:
  explicit NextTurns(const ZoneWork& w) : w_(w) {
    for (const auto& z : w.scan.zones) turns_.push_back(turnsInZone(w.bends, z, w.cleaned, w.walks));
  }
  int count(std::size_t a, std::size_t b, bool reached = true) const {
    const double axis = *w_.axisDeg;
    return turnedNextAt(w_.scan.zones[a], w_.scan.zones[b], turns_[a], turns_[b], w_.bends, axis,
                        [&](std::size_t boat, const ZoneTurn& ta, const ZoneTurn& tb, double apart) {
                          const bool offTop = !(apart < kTurnClusterM) ||
                                              reachedOffTop(w_.cleaned.boats[boat].fixes, axis,
                                                            w_.bends[ta.points.front()].ts,
                                                            w_.bends[tb.points.front()].ts);
                          // Each boat's own two turns lie squarely beside each other, as in a zone split in two: a
                          // gybe on the run, a minute down from Mark 1, is no offset however the zones' centres lie.
                          const bool beside = besideAndNotAbove(axisOffsets({ta.lat, ta.lon}, axis, {tb.lat, tb.lon}));
                          return reached ? offTop && beside : !offTop;
                        });
  }
  const std::vector<std::vector<ZoneTurn>>& turnsOf(std::size_t k) const { return turns_[k]; }

 private:
  const ZoneWork& w_;
  std::vector<std::vector<std::vector<ZoneTurn>>> turns_;
};

// Two zones of their own, the second a short reach beside the first and turned at by enough boats right after it:
// the second is the first's offset.
void pairOffsetZones(ZoneWork& w, const NextTurns& next) {
  auto& zones = w.scan.zones;
  // Zones split off were appended after the zones formed, all of them in the upper part.
  auto upperAt = [&](std::size_t k) { return k >= w.formed || w.upper[k]; };
  for (std::size_t a = 0; a < zones.size(); ++a) {
    for (std::size_t b = 0; b < zones.size(); ++b) {
      if (a == b || zones[a].offsetOf || zones[b].offsetOf || !upperAt(a) || !upperAt(b)) continue;
      // A zone that is a mark with an offset of its own is no offset: the part of one wide arc over the top that
      // the boats turned at last before the offset.
      if (w.hasOffset(b)) continue;
      // Where enough boats turned at zone a and then a short reach beside it in zone b (the split of zone a left to
      // this), b is a's offset: on a reach laid level, the top of a boat's way is often its turn at the offset, as at
      // the end of an arc over the top.
      const bool turnedTwice =
          std::find(w.offsetTurnedAt.begin(), w.offsetTurnedAt.end(), std::pair{zones[a].id, zones[b].id}) !=
              w.offsetTurnedAt.end() &&
          offsetZoneBeside(zones[a], zones[b], *w.axisDeg);
      const int boats = next.count(a, b);
      if (boats < w.needed && !turnedTwice) continue;
      // Boats tacking onto the layline beside the offset turn there just before Mark 1 too: the mark is the one
      // the more boats turned at first, the offset the one they turned at next.
      if (next.count(b, a) > boats) continue;
      zones[b].offsetOf = zones[a].id;
      // The offset's bends are often too gentle to be turns: both zones' visits come from their bends, each bend
      // with the nearer of the two.
      for (std::size_t k : {a, b}) {
        if (w.split[k]) continue;
        const std::size_t other = k == a ? b : a;
        const geo::LatLon self{zones[k].lat, zones[k].lon};
        const geo::LatLon far{zones[other].lat, zones[other].lon};
        for (const auto& list : next.turnsOf(k)) {
          for (const auto& t : list) {
            if (!(dist({t.lat, t.lon}, self) < dist({t.lat, t.lon}, far))) continue;
            for (std::size_t i : t.points) w.own[k].push_back(w.bends[i]);
          }
        }
        w.split[k] = true;
      }
    }
  }
}

// Two zones that enough boats bent at one after the other in one arc over the top, too few of them reaching off
// from the top to the second, are the two halves of one rounding: one zone, between them, where the mark is.
void mergeArcHalves(ZoneWork& w, const NextTurns& next) {
  auto& zones = w.scan.zones;
  std::vector<bool> merged(zones.size(), false), gone(zones.size(), false);
  for (std::size_t a = 0; a < w.formed; ++a) {
    for (std::size_t b = 0; b < w.formed; ++b) {
      if (a == b || merged[a] || merged[b] || w.split[a] || w.split[b] || !w.upper[a] || !w.upper[b]) continue;
      if (zones[a].offsetOf || zones[b].offsetOf || w.hasOffset(a) || w.hasOffset(b)) continue;
      if (next.count(a, b, false) < w.needed || next.count(a, b) >= w.needed || next.count(b, a) >= w.needed) continue;
      TurnCluster& into = w.kept[a];
      const TurnCluster& from = w.kept[b];
      into.sumLat += from.sumLat;
      into.sumLon += from.sumLon;
      into.n += from.n;
      addBoats(into.boats, from.boats);
      zones[a].lat = into.sumLat / into.n;
      zones[a].lon = into.sumLon / into.n;
      zones[a].boats = static_cast<int>(into.boats.size());
      merged[a] = merged[b] = gone[b] = true;
    }
  }
  for (std::size_t k = zones.size(); k-- > 0;) {
    if (gone[k]) w.erase(k);
  }
}

// An offset whose turns formed two zones is one: the first of them takes the other's bends. So is the offset of a
// mark that is two zones less than a cluster's reach apart (a wide arc over the top, or the mark moved during the
// race), each half split from its own.
void joinOffsetTwins(ZoneWork& w) {
  auto& zones = w.scan.zones;
  auto sameMark = [&](int x, int y) {
    const EngineZone zx = w.zoneById(x), zy = w.zoneById(y);
    return x == y || dist({zx.lat, zx.lon}, {zy.lat, zy.lon}) < kTurnClusterM;
  };
  for (std::size_t b = 0; b < zones.size(); ++b) {
    if (!zones[b].offsetOf) continue;
    for (std::size_t c = zones.size(); c-- > b + 1;) {
      if (!zones[c].offsetOf || !sameMark(*zones[c].offsetOf, *zones[b].offsetOf)) continue;
      if (!(dist({zones[b].lat, zones[b].lon}, {zones[c].lat, zones[c].lon}) < kTurnClusterM)) continue;
      std::vector<TurnPoint>& into = w.own[b];
      for (const auto& p : w.own[c]) {
        const bool have = std::any_of(into.begin(), into.end(),
                                      [&](const TurnPoint& q) { return q.boat == p.boat && q.ts == p.ts; });
        if (!have) into.push_back(p);
      }
      w.erase(c);
      std::vector<std::size_t> all(into.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      const EngineZone merged = zoneOf(into, all, zones[b].id);
      zones[b].lat = merged.lat;
      zones[b].lon = merged.lon;
      zones[b].boats = merged.boats;
    }
  }
}

// A visit is a pass of the fleet, not a few boats turning there on their own, nor the fleet on its last leg (tacking
// to a windward finish by Mark 1, or turning about the line). The turns of the last rounding run on into the last
// leg: a pass is the last leg's when most of its boats turned there only on it.
void collectVisits(ZoneWork& w) {
  for (std::size_t k = 0; k < w.scan.zones.size(); ++k) {
    const auto& z = w.scan.zones[k];
    const auto in = w.split[k] ? std::span<const TurnPoint>(w.own[k]) : w.points;
    for (const auto& p : zoneVisitPeaks(in, z, w.split[k])) {
      if (p.boats < w.needed || 2 * boatsBeforeLastLeg(in, z, w.cleaned, p.ts0, p.ts1) < p.boats) continue;
      w.scan.visits.push_back({z.id, p.ts0, p.ts1, p.midTs, p.boats});
    }
  }
}

// Every boat rounds the offset after its mark, so a pass of the offset comes after the pass of its mark that it
// overlaps, even when the leaders alone bent clearly enough there to be counted.
// A wide arc over the top can leave Mark 1 as two zones, its offset paired with one of them: it follows the passes
// of both. Of a zone's passes that a long pass of the offset overlaps (a straggler's turn there runs it on into the
// next lap), its own is the one nearest it in time.
void putOffsetPassesAfterTheirMark(ZoneWork& w) {
  for (auto& v : w.scan.visits) {
    const auto& z = w.zoneById(v.zoneId);
    if (!z.offsetOf) continue;
    const EngineZone& mark = w.zoneById(*z.offsetOf);
    const double at = v.midTs;
    for (const auto& y : w.scan.zones) {
      // The other half of an arc lies beside the mark; a zone below it is the layline tacks under it.
      const AxisOffsets half = axisOffsets({mark.lat, mark.lon}, w.axisDeg.value_or(0), {y.lat, y.lon});
      const bool ofMark =
          y.id == mark.id || (!y.offsetOf && dist({y.lat, y.lon}, {mark.lat, mark.lon}) < kTurnClusterM &&
                              !(-half.up > std::fabs(half.across)));
      if (!ofMark) continue;
      const EngineVisit* nearest = nullptr;
      for (const auto& m : w.scan.visits) {
        if (m.zoneId != y.id || !(m.ts0 <= v.ts1 && v.ts0 <= m.ts1)) continue;
        if (!nearest || std::fabs(m.midTs - at) < std::fabs(nearest->midTs - at)) nearest = &m;
      }
      if (nearest && !(v.midTs > nearest->midTs)) v.midTs = nearest->midTs + 1;
    }
  }
}

}  // namespace

ZoneScan roundingZonesOf(const RaceDoc& cleaned, std::span<const TurnPoint> points, std::optional<double> axisDeg) {
  ZoneWork w{cleaned, points, axisDeg, neededBoats(cleaned), {}, {}, 0, {}, {}, {}, {}, {}, TrackWalks(cleaned)};
  formZones(w);
  splitOffsets(w);
  if (axisDeg) {
    const NextTurns next(w);
    pairOffsetZones(w, next);
    mergeArcHalves(w, next);
  }
  joinOffsetTwins(w);
  collectVisits(w);
  putOffsetPassesAfterTheirMark(w);
  return std::move(w.scan);
}

ZoneScan roundingZonesV2(const RaceDoc& cleaned, const GunEstimate& gun) {
  return roundingZonesOf(cleaned, zoneTurnPoints(cleaned, gun));
}

namespace {

// The upper medians of the points' latitudes and longitudes.
geo::LatLon medianPos(std::span<const TurnPoint> points) {
  std::vector<double> lats, lons;
  for (const auto& p : points) {
    lats.push_back(p.lat);
    lons.push_back(p.lon);
  }
  return {*core::upperMedian(lats), *core::upperMedian(lons)};
}

// The apex of the first bend of a boat's pass through the probe circle (its fixes lo..hi): of the fixes whose course
// bends by more than kMark2BendDeg, the first run's fix farthest from the line between the fixes just before and just
// after that run.
std::optional<std::size_t> bearAwayApex(const std::vector<EngineFix>& f, std::size_t lo, std::size_t hi) {
  auto bends = [&](std::size_t i) { return bendDegAt(f, i, kMark2BendBaselineM).value_or(0) > kMark2BendDeg; };
  std::size_t i = lo;
  while (i <= hi && !bends(i)) ++i;
  if (i > hi) return std::nullopt;
  std::size_t j = i;
  while (j < hi && bends(j + 1)) ++j;
  const auto& a = f[i > 0 ? i - 1 : i];
  const auto& b = f[std::min(j + 1, f.size() - 1)];
  const double chordDeg = geo::bearingDeg(a.lat, a.lon, b.lat, b.lon);
  std::size_t apex = i;
  double farthest = -1;
  for (std::size_t k = i; k <= j; ++k) {
    const double off = std::fabs(axisOffsets({a.lat, a.lon}, chordDeg, {f[k].lat, f[k].lon}).across);
    if (off > farthest) {
      farthest = off;
      apex = k;
    }
  }
  return apex;
}

}  // namespace

Mark2Probe probeMark2(const RaceDoc& cleaned, geo::LatLon probe, double from, std::optional<double> to,
                      double radiusM) {
  Mark2Probe r;
  std::vector<double> lats, lons, times;
  const double reach = latitudeReachDeg(radiusM);
  for (const auto& b : cleaned.boats) {
    const auto& f = b.fixes;
    const std::size_t n = f.size();
    const int boat = static_cast<int>(&b - cleaned.boats.data());
    bool passing = false, turning = false;
    std::optional<std::size_t> passLo, passHi;
    auto closePass = [&] {
      if (!passLo) return;
      if (const auto k = bearAwayApex(f, *passLo, *passHi)) r.apexes.push_back({f[*k].lat, f[*k].lon, f[*k].ts, boat});
      passLo.reset();
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (!(f[i].ts >= from) || (to && !(f[i].ts <= *to))) continue;
      if (!(std::fabs(f[i].lat - probe.lat) < reach) || !(dist({f[i].lat, f[i].lon}, probe) < radiusM)) continue;
      passing = true;
      if (passLo && *passHi + 1 != i) closePass();
      if (!passLo) passLo = i;
      passHi = i;
      r.inside.push_back({f[i].lat, f[i].lon, f[i].ts, boat});
      // Ten fixes back and ahead at one fix a second; ten seconds at any rate (ten fixes of 10 Hz are one second,
      // too short a look at a turn).
      std::size_t bi = i >= kMark2TurnFixes ? i - kMark2TurnFixes : 0, fi = std::min(n - 1, i + kMark2TurnFixes);
      while (bi > 0 && f[i].ts - f[bi].ts < kMark2TurnSpanMs) --bi;
      while (fi + 1 < n && f[fi].ts - f[i].ts < kMark2TurnSpanMs) ++fi;
      const auto& back = f[bi];
      const auto& front = f[fi];
      // A reference that sits on the fix itself (a track's end, a boat at rest) gives no direction: no turn there.
      if (dist({back.lat, back.lon}, {f[i].lat, f[i].lon}) == 0 ||
          dist({f[i].lat, f[i].lon}, {front.lat, front.lon}) == 0) {
        continue;
      }
      const double in = geo::bearingDeg(back.lat, back.lon, f[i].lat, f[i].lon);
      const double out = geo::bearingDeg(f[i].lat, f[i].lon, front.lat, front.lon);
      if (core::absAngleDiffDeg(in, out) > kMark2TurnDeg) {
        turning = true;
        lats.push_back(f[i].lat);
        lons.push_back(f[i].lon);
        times.push_back(f[i].ts);
      }
    }
    closePass();
    r.passing += passing ? 1 : 0;
    r.turning += turning ? 1 : 0;
  }
  if (!lats.empty()) {
    r.medianPos = geo::LatLon{*core::upperMedian(lats), *core::upperMedian(lons)};
    r.medianTs = *core::upperMedian(times);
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
  const double half = kHalfFleet * static_cast<double>(cleaned.boats.size());
  // A fast boat runs at a wide angle and bears away at Mark 2 by less than the turn angle. Half the fleet sailing
  // through the probe, that far out to the side of the beat and the run, shows Mark 2 as surely; where the boats
  // passed through it then stands for where it lies.
  bool passing = false;
  if (!better || better->turning < half) {
    better = nullptr;
    if (a.passing >= half) {
      better = &a;
      at = p1;
    }
    if (b.passing >= half && (!better || b.passing > better->passing)) {
      better = &b;
      at = p2;
    }
    if (!better || better->inside.empty()) return std::nullopt;
    passing = true;
  }
  const int agreeing = passing ? better->passing : better->turning;
  NamedMark m;
  m.name = std::string(kMark2Name);
  geo::LatLon pos = better->medianPos.value_or(at);
  m.visitTs = better->medianTs;
  if (passing) {
    std::vector<double> times;
    for (const auto& p : better->inside) times.push_back(p.ts);
    pos = medianPos(better->inside);
    m.visitTs = *core::upperMedian(times);
  }
  // Where the boats bore away round it, rather than where they turned or passed nearby: a fast boat's turns there are
  // its gybes on the run below the mark, and its fixes in the probe stretch down the run.
  if (!better->apexes.empty()) pos = medianPos(better->apexes);
  m.lat = pos.lat;
  m.lon = pos.lon;
  m.confidence = std::min(1.0, agreeing / boats);
  m.boatsAgreeing = agreeing;
  m.predicted = true;
  // Each pass of the fleet through it, as for a zone: an outer loop reaches to Mark 2 every lap, and a boat that
  // bears away there only a little, to run off on a broad reach, is no turning boat but passes all the same.
  for (const auto& p : passesOf(byTime(better->inside, std::nullopt), true)) {
    if (p.boats >= neededBoats(cleaned)) m.passTs.push_back(p.midTs);
  }
  return m;
}

namespace {

// Where the catalogue's geometry puts Mark 2: leg1ToMark2Fraction x L from Mark 1, mark2TwaDeg off the axis. The
// tolerances round it leave room for classes other than the one the catalogue measured.
// Mark 2's distance off the axis (share of L).
double mark2Across() {
  const GeometryChecks& g = geometryChecks();
  return g.leg1ToMark2Fraction * std::sin(geo::toRad(g.mark2TwaDeg));
}

// A line end (the committee boat, the pin, a finish mark) is no rounding mark: zones within 80 m of one and close to
// the line are left out. A leeward gate just above the start line is not: a fast fleet's turns there run on well
// past the gate, towards the line's end.
bool nearLineEnd(const std::optional<Line>& l, geo::LatLon p) {
  if (!l || !(dist(l->a, p) < kMarkClearM || dist(l->b, p) < kMarkClearM)) return false;
  const double off = axisOffsets(l->a, geo::bearingDeg(l->a.lat, l->a.lon, l->b.lat, l->b.lon), p).across;
  return std::fabs(off) < kLineEndOffM;
}

// Per zone, the distinct boats that turned in it before their last leg; empty when no boat's rows carry stages.
std::vector<int> boatsBeforeLastLeg(std::span<const EngineZone> zones, const RaceDoc& cleaned, const GunEstimate& gun,
                                    std::optional<std::span<const TurnPoint>> found) {
  const bool staged = std::any_of(cleaned.boats.begin(), cleaned.boats.end(),
                                  [](const EngineBoat& b) { return b.finishingTs.has_value(); });
  if (!staged) return {};
  std::vector<TurnPoint> own;
  if (!found) own = zoneTurnPoints(cleaned, gun);
  const std::span<const TurnPoint> points = found ? *found : std::span<const TurnPoint>(own);
  std::vector<int> out;
  for (const auto& z : zones) out.push_back(boatsBeforeLastLeg(points, z, cleaned));
  return out;
}

}  // namespace

namespace {

// Which way the fleet turned at Mark 1: the sign of the most boats' course change from their approach to where they
// came nearest it, on their first pass within the cluster radius (clockwise positive); 0 when as many turned each way.
// Rounded to port, a boat turns anticlockwise and leaves Mark 1 to the left of the wind, towards its offset. (Over
// the whole pass, Mark 1 and its offset together turn a boat from the beat to the run, half a turn either way.)
int turnSideAt(const RaceDoc& cleaned, geo::LatLon at, double from) {
  int side = 0;
  const double reach = latitudeReachDeg(kMarkClearM);
  for (const auto& b : cleaned.boats) {
    const auto& f = b.fixes;
    std::optional<double> in, nearest;
    double best = kMarkClearM;
    for (const auto& x : f) {
      if (!(x.ts >= from)) continue;
      const double d = std::fabs(x.lat - at.lat) < reach ? dist({x.lat, x.lon}, at) : kMarkClearM;
      if (d < kMarkClearM) {
        if (!in) in = x.ts;
        if (d < best) {
          best = d;
          nearest = x.ts;
        }
      } else if (in) {
        break;
      }
    }
    if (!in) continue;
    const double turn = courseTurnDeg(f, *in, *nearest);
    side += turn > 0 ? 1 : turn < 0 ? -1 : 0;
  }
  return side > 0 ? 1 : side < 0 ? -1 : 0;
}

// Whether the fleet rounded two zones less than a cluster's reach apart in one pass at least once: a pass over the
// turns nearer one than the other overlaps a pass over those nearer the other. A mark and its offset are rounded in
// one pass every lap; a mark moved between laps is rounded at its two places in different laps. True when either
// place has no pass of enough boats of its own: nothing to judge by.
bool roundedInOnePass(std::span<const TurnPoint> points, const EngineZone& a, const EngineZone& b, int needed) {
  auto passes = [&](const EngineZone& self, const EngineZone& other) {
    const geo::LatLon s{self.lat, self.lon}, o{other.lat, other.lon};
    std::vector<TurnPoint> own;
    for (const auto& p : points) {
      const geo::LatLon q{p.lat, p.lon};
      if (dist(q, s) < dist(q, o)) own.push_back(p);
    }
    std::vector<VisitPeak> out = zoneVisitPeaks(own, self);
    std::erase_if(out, [&](const VisitPeak& v) { return v.boats < needed; });
    return out;
  };
  const auto pa = passes(a, b), pb = passes(b, a);
  if (pa.empty() || pb.empty()) return true;
  for (const auto& x : pa) {
    for (const auto& y : pb) {
      if (x.ts0 <= y.ts1 && y.ts0 <= x.ts1) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// The longest straight reach roughly square to the wind, heading to the side `side` of the wind axis (+1 clockwise),
// on the track from fix `from` on, or with `into` on the track up to it (reachesOffMark), in metres (0 when there is
// none).
double longestReachFrom(const std::vector<EngineFix>& f, std::size_t from, double axisDeg, int side, bool into) {
  // The points in the order walked (back in time with `into`), the steps' bearings in time order.
  std::vector<geo::LatLon> pts{{f[from].lat, f[from].lon}};
  double along = 0;
  const std::ptrdiff_t dir = into ? -1 : 1;
  for (auto k = static_cast<std::ptrdiff_t>(from) + dir; k >= 0 && k < static_cast<std::ptrdiff_t>(f.size()); k += dir) {
    const auto& a = f[static_cast<std::size_t>(k - dir)];
    const auto& b = f[static_cast<std::size_t>(k)];
    along += dist({a.lat, a.lon}, {b.lat, b.lon});
    if (along > kReachLookM) break;
    if (dist(pts.back(), {b.lat, b.lon}) >= kReachStepM) pts.push_back({b.lat, b.lon});
  }
  std::vector<double> steps;
  for (std::size_t k = 1; k < pts.size(); ++k) {
    const geo::LatLon& a = into ? pts[k] : pts[k - 1];
    const geo::LatLon& b = into ? pts[k - 1] : pts[k];
    steps.push_back(geo::bearingDeg(a.lat, a.lon, b.lat, b.lon));
  }
  auto square = [&](double b) {
    const double off = core::angleDiffDeg(b, axisDeg) * side;
    return off >= kReachMinOffWindDeg && off <= kReachMaxOffWindDeg;
  };
  // Only a reach that ends (with `into`, begins), the boat bearing away (or turning onto it) within the look: the leg
  // to a reaching mark runs on for most of a beat's length.
  double longest = 0;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    double lo = 0, hi = 0;
    std::size_t e = s;
    for (; e < steps.size() && square(steps[e]); ++e) {
      const double d = core::angleDiffDeg(steps[e], steps[s]);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
      if (hi - lo > kReachSpanDeg) break;
    }
    if (e > s && e < steps.size()) longest = std::max(longest, dist(pts[s], pts[e]));
  }
  return longest;
}

// The boats that sailed more than kMarkClearM and kLeg1NearFraction x L above Mark 1 (`up` L from the start line's
// middle) before their last leg: a boat rounds Mark 1 close by, its arc over the top and the mark's relaying taking it
// some tens of metres higher at most.
int boatsWellAbove(const RaceDoc& cleaned, geo::LatLon mid, double axisDeg, double from, double leg1) {
  const double above = leg1 + std::max(kMarkClearM, kLeg1NearFraction * leg1);
  int boats = 0;
  for (const auto& b : cleaned.boats) {
    const bool went = std::any_of(b.fixes.begin(), b.fixes.end(), [&](const EngineFix& f) {
      return f.ts >= from && !(b.finishingTs && !(f.ts < *b.finishingTs)) &&
             axisOffsets(mid, axisDeg, {f.lat, f.lon}).up > above;
    });
    boats += went ? 1 : 0;
  }
  return boats;
}

}  // namespace

ReachEvidence reachesOffMark(const RaceDoc& cleaned, geo::LatLon mark, double axisDeg, double from, int side,
                             bool into) {
  ReachEvidence out;
  if (side == 0) return out;
  for (const auto& b : cleaned.boats) {
    const auto& f = b.fixes;
    auto near = [&](std::size_t i) { return within({f[i].lat, f[i].lon}, mark, kMarkClearM); };
    bool passed = false;
    double longest = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (!(f[i].ts >= from) || !near(i)) continue;
      // One pass: from its first fix within reach of the mark to its last; the reach begins after the closest.
      std::size_t closest = i;
      double best = dist({f[i].lat, f[i].lon}, mark);
      std::size_t j = i;
      for (; j < f.size() && near(j); ++j) {
        const double d = dist({f[j].lat, f[j].lon}, mark);
        if (d < best) {
          best = d;
          closest = j;
        }
      }
      i = j;
      if (b.finishingTs && !(f[closest].ts < *b.finishingTs)) continue;
      passed = true;
      longest = std::max(longest, longestReachFrom(f, closest, axisDeg, side, into));
    }
    out.passed += passed ? 1 : 0;
    out.reachedBy.push_back(passed && longest >= kReachMinM);
    out.reached += out.reachedBy.back() ? 1 : 0;
  }
  return out;
}

std::vector<NamedMark> nameMarks(std::span<const EngineZone> zones, std::span<const EngineVisit> visits,
                                 const RaceDoc& cleaned, const WindAxis& axis, const GunEstimate& gun,
                                 std::optional<std::span<const TurnPoint>> points) {
  const auto& line = cleaned.facts.startLine;
  if (!line || zones.empty()) return {};
  const geo::LatLon mid = midpoint(line->a, line->b);
  struct Candidate {
    const EngineZone* zone;
    double up, across, absUp, absAcross;
  };
  std::vector<Candidate> cand;
  std::vector<AxisOffsets> at;
  double farthestUp = 0;  // of every zone, line ends too
  for (const auto& z : zones) {
    at.push_back(axisOffsets(mid, axis.deg, {z.lat, z.lon}));
    farthestUp = std::max(farthestUp, at.back().up);
  }
  // The last leg rounds no mark: a zone that too few boats turned at before their last leg holds tacks to the
  // finish and the turns of boats about the finish line. (An offset's bends are often too gentle to be turns: the
  // scan paired it with its mark from the boats that bent there right after it.)
  const std::vector<int> early = boatsBeforeLastLeg(zones, cleaned, gun, points);
  // A windward finish laid just below the top mark puts Mark 1 within reach of a finish mark. High up the course,
  // the zone by the finish line that the most boats turned at before their last leg is Mark 1, not the line's end;
  // its own offset clear of the line, which the whole fleet rounds more cleanly, does not count against it (one by a
  // line end too may be the mark, paired with the tacks at the line's end).
  auto ownOffset = [&](std::size_t j, std::size_t k) {
    return zones[j].offsetOf == zones[k].id && !nearLineEnd(cleaned.facts.finishLine, {zones[j].lat, zones[j].lon});
  };
  auto markByFinish = [&](std::size_t k) {
    auto upper = [&](std::size_t j) { return at[j].up > kOffsetUpperFraction * farthestUp; };
    if (early.empty() || !upper(k)) return false;
    for (std::size_t j = 0; j < zones.size(); ++j) {
      if (j != k && upper(j) && !ownOffset(j, k) && early[j] > early[k]) return false;
    }
    return true;
  };
  std::vector<EngineZone> judged(zones.begin(), zones.end());
  auto kept = [&](std::size_t k) {
    const EngineZone& z = judged[k];
    const geo::LatLon p{z.lat, z.lon};
    if (nearLineEnd(cleaned.facts.startLine, p)) return false;
    if (!z.offsetOf && !early.empty() && early[k] < neededBoats(cleaned)) return false;
    return !nearLineEnd(cleaned.facts.finishLine, p) || markByFinish(k);
  };
  std::vector<bool> keep(judged.size());
  for (std::size_t k = 0; k < judged.size(); ++k) keep[k] = kept(k);
  // A zone paired as the offset of one that is no mark (tacks at a line's end or on the last leg, read as a rounding)
  // is a zone of its own.
  for (std::size_t k = 0; k < judged.size(); ++k) {
    if (!judged[k].offsetOf) continue;
    const auto of =
        std::find_if(judged.begin(), judged.end(), [&](const EngineZone& z) { return z.id == *judged[k].offsetOf; });
    if (of == judged.end() || keep[static_cast<std::size_t>(of - judged.begin())]) continue;
    judged[k].offsetOf.reset();
    keep[k] = kept(k);
  }
  zones = judged;
  for (std::size_t k = 0; k < judged.size(); ++k) {
    const AxisOffsets& o = at[k];
    if (keep[k]) cand.push_back({&judged[k], o.up, o.across, std::fabs(o.up), std::fabs(o.across)});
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

  // An offset's bends can lie a little higher than its mark's: the half split off as an offset is never Mark 1.
  std::optional<std::size_t> top;
  for (std::size_t k = 0; k < cand.size(); ++k) {
    if (!cand[k].zone->offsetOf && (!top || cand[k].up > cand[*top].up)) top = k;
  }
  // A fleet that turned high up only beside a finish line laid near the top (a fast fleet's tacks onto the layline
  // there) and in the lower half of the course has no Mark 1 among its zones: the highest of the lower ones is a gate.
  if (!top || !(cand[*top].up > kOffsetUpperFraction * farthestUp)) return {};
  const std::size_t m1 = *top;
  const double leg1 = cand[m1].up;
  const geo::LatLon m1Pos{cand[m1].zone->lat, cand[m1].zone->lon};

  // The offset lies beside Mark 1 (a short reach away across the wind), not below it on a layline; on a short leg 1
  // it may lie farther than 0.1 L from Mark 1, where the fleet turning there right after Mark 1 shows it, or where
  // the scan split the offset's turns off a zone of layline tacks just below it.
  // The offset lies on the side the fleet turned towards at Mark 1: a fast fleet's arc over the top, split into two
  // zones, has one on the side it came from.
  const int side = turnSideAt(cleaned, m1Pos, gun.ts.value_or(0));
  std::optional<std::vector<TurnPoint>> found;
  auto turnsAt = [&]() -> std::span<const TurnPoint> {
    if (points) return *points;
    if (!found) found = zoneTurnPoints(cleaned, gun);
    return *found;
  };
  std::optional<std::size_t> m1a;
  bool m1aPaired = false;
  bool offsetMissed = false;
  for (std::size_t k = 0; k < cand.size(); ++k) {
    if (k == m1) continue;
    if (side * (cand[k].across - cand[m1].across) < 0) continue;
    // A zone with an offset of its own is a mark the fleet rounded, not an offset.
    const bool hasOffset = std::any_of(zones.begin(), zones.end(),
                                       [&](const EngineZone& z) { return z.offsetOf == cand[k].zone->id; });
    if (hasOffset) continue;
    // Mark 1 can be two zones less than a cluster's reach apart (a wide arc over the top, or the mark moved during
    // the race): the offset of either is Mark 1's.
    const bool offsetOfMark1 =
        cand[k].zone->offsetOf &&
        std::any_of(zones.begin(), zones.end(), [&](const EngineZone& z) {
          return z.id == *cand[k].zone->offsetOf &&
                 (z.id == cand[m1].zone->id || dist({z.lat, z.lon}, m1Pos) < kTurnClusterM);
        });
    const double apart = dist({cand[k].zone->lat, cand[k].zone->lon}, m1Pos);
    const bool offsetNear = cand[k].zone->offsetOf && apart < kOffsetPairMaxM;
    if (!offsetOfMark1 && !offsetNear && !(apart < kLeg1NearFraction * leg1)) continue;
    // A zone the scan did not pair with Mark 1, within a cluster's reach of it and never rounded in one pass with it,
    // is Mark 1 moved between laps.
    if (!cand[k].zone->offsetOf && apart < kTurnClusterM &&
        !roundedInOnePass(turnsAt(), *cand[k].zone, *cand[m1].zone, neededBoats(cleaned))) {
      continue;
    }
    const bool fewTurned = !(cand[k].zone->boats >= kHalfFleet * static_cast<double>(cleaned.boats.size()));
    // The scan found Mark 1's offset from each boat's own two turns, beside each other. A wide arc over the top pulls
    // Mark 1's centre up, by up to half the reach to the offset: from the centres, such an offset need only lie more
    // across from Mark 1 than down (a fast boat's arc split in two lies more down than across).
    const double ratio = offsetOfMark1 ? 1 : kOffsetBesideRatio;
    if (!(std::fabs(cand[k].across - cand[m1].across) > ratio * std::fabs(cand[k].up - cand[m1].up))) continue;
    if (fewTurned) {
      offsetMissed = offsetMissed || !(apart < kTurnClusterM);
      continue;
    }
    // The zone the scan paired as Mark 1's offset, from the boats that turned there right after it, before one that
    // only lies where an offset may (layline tacks beside it, which the fleet passed before the mark).
    if (!m1a || (offsetOfMark1 && !m1aPaired) ||
        (offsetOfMark1 == m1aPaired && cand[k].absAcross < cand[*m1a].absAcross)) {
      m1a = k;
      m1aPaired = offsetOfMark1;
    }
  }

  std::vector<std::size_t> rest;
  for (std::size_t k = 0; k < cand.size(); ++k) {
    if (k != m1 && (!m1a || k != *m1a)) rest.push_back(k);
  }
  // The leeward gate lies on the axis just above the start line; the outer gate at the bottom of the run from Mark 2,
  // well to one side. A zone elsewhere (a cluster of tacks on a layline, say) is no gate.
  const double outerAcross = mark2Across() * leg1;
  auto leewardPlace = [&](const Candidate& c) {
    return c.absAcross < kLeg1NearFraction * leg1 && c.up > -kGateUpSlackFraction * leg1 &&
           c.up < kLeewardGateMaxUpFraction * leg1;
  };
  auto outerPlace = [&](const Candidate& c) {
    return std::fabs(c.absAcross - outerAcross) < kOuterGateAcrossSlackFraction * leg1 &&
           c.up > -kGateUpSlackFraction * leg1 && c.up < kOuterGateMaxUpFraction * leg1;
  };
  auto passes = [&](std::size_t k) {
    const int id = cand[k].zone->id;
    return std::count_if(visits.begin(), visits.end(), [&](const EngineVisit& v) { return v.zoneId == id; });
  };
  std::optional<std::size_t> leeward;
  for (std::size_t k : rest) {
    if (!leewardPlace(cand[k])) continue;
    // The gate is where the most boats turned; a fast fleet's wide loops about it turn fewer, often lower down. Of
    // two places as busy, the fleet passed the gate every lap, a loop outside it once.
    const int turned = cand[k].zone->boats, best = leeward ? cand[*leeward].zone->boats : 0;
    const auto more = leeward ? passes(k) - passes(*leeward) : 0;
    if (!leeward || turned > best ||
        (turned == best && (more > 0 || (more == 0 && cand[k].absUp < cand[*leeward].absUp)))) {
      leeward = k;
    }
  }
  // Boats reach the outer gate from Mark 1 by way of Mark 2 and leave it on a beat to Mark 1 or to the finish: each
  // pass of the fleet there follows one at Mark 1 (or its offset), never one at the leeward gate, from which the
  // fleet beats. A zone the fleet turned at right after the leeward gate is a cluster of tacks on that beat.
  auto zoneOf = [&](std::optional<std::size_t> k) { return k ? cand[*k].zone->id : -1; };
  const int m1Zone = zoneOf(m1), m1aZone = zoneOf(m1a), leewardZone = zoneOf(leeward);
  std::vector<double> atMark1, atLeeward;
  for (const auto& v : visits) {
    if (v.zoneId == m1Zone || v.zoneId == m1aZone) atMark1.push_back(v.midTs);
    if (v.zoneId == leewardZone) atLeeward.push_back(v.midTs);
  }
  // Whether the fleet passed a zone at least once, each time coming last from `from` rather than from `other`.
  auto cameFrom = [&](int zoneId, std::span<const double> from, std::span<const double> other) {
    bool any = false;
    for (const auto& v : visits) {
      if (v.zoneId != zoneId) continue;
      auto last = [&](std::span<const double> ts) {
        double t = -std::numeric_limits<double>::infinity();
        for (double x : ts) {
          if (x < v.midTs) t = std::max(t, x);
        }
        return t;
      };
      const double a = last(from), b = last(other);
      if (!(a > b)) return false;
      any = true;
    }
    return any;
  };
  std::optional<std::size_t> outer;
  for (std::size_t k : rest) {
    if ((leeward && k == *leeward) || !outerPlace(cand[k]) || !cameFrom(cand[k].zone->id, atMark1, atLeeward)) {
      continue;
    }
    // As at the leeward gate: the loops a fast fleet sails wide outside the gate turn fewer boats.
    const int turned = cand[k].zone->boats, best = outer ? cand[*outer].zone->boats : 0;
    if (!outer || turned > best || (turned == best && cand[k].absAcross > cand[*outer].absAcross)) outer = k;
  }

  std::vector<NamedMark> marks;
  marks.push_back(named(cand[m1], kMark1Name));
  // A lap in which the fleet turned only at the other half of Mark 1's arc (or at its later place) still rounded it.
  for (std::size_t k : rest) {
    if ((leeward && k == *leeward) || (outer && k == *outer) || cand[k].zone->offsetOf) continue;
    if (dist({cand[k].zone->lat, cand[k].zone->lon}, m1Pos) < kTurnClusterM) {
      marks.back().sameMarkZones.push_back(cand[k].zone->id);
    }
  }
  // No offset was named, but as many boats as make a zone turned at Mark 1 and then a short reach beside it (their
  // second turns went to a zone paired with another, or were too gentle or too scattered to make one), or the scan
  // paired a zone within a reach of Mark 1 as an offset.
  const bool turnedTwice = cand[m1].zone->offsetTurners >= neededBoats(cleaned);
  const bool pairedNear = std::any_of(cand.begin(), cand.end(), [&](const Candidate& c) {
    return c.zone->offsetOf && dist({c.zone->lat, c.zone->lon}, m1Pos) < kOffsetPairMaxM;
  });
  // Or Mark 1 was named at its offset: as many boats as make a zone turned twice at a zone a short reach beside it,
  // the second time towards it (a zone paired with neither, the offset lying a little higher than its mark).
  const bool atOffset = std::any_of(cand.begin(), cand.end(), [&](const Candidate& c) {
    const double across = cand[m1].across - c.across;
    return c.zone != cand[m1].zone && !c.zone->offsetOf && c.zone->offsetTurners >= neededBoats(cleaned) &&
           dist({c.zone->lat, c.zone->lon}, m1Pos) < kOffsetPairMaxM && side * across > 0 &&
           std::fabs(across) > std::fabs(cand[m1].up - c.up);
  });
  marks.back().offsetInDoubt = !m1a && (offsetMissed || turnedTwice || pairedNear || atOffset);
  // Or the tracks after Mark 1 show it: most of the fleet reached off it square to the wind, where no turns made a zone
  // (a foiler bears away at the offset by less than a turn).
  const ReachEvidence reach = reachesOffMark(cleaned, m1Pos, axis.deg, gun.ts.value_or(0), side);
  marks.back().passedBoats = reach.passed;
  marks.back().reachedBoats = reach.reached;
  const int reachedInto = reachesOffMark(cleaned, m1Pos, axis.deg, gun.ts.value_or(0), side, true).reached;
  marks.back().reachedIntoBoats = reachedInto;
  auto most = [&](int n, double share) { return static_cast<double>(n) >= share * reach.passed; };
  if (!m1a && reach.passed >= neededBoats(cleaned) &&
      (most(reach.reached, kReachedOffsetShare) || most(reachedInto, kReachedIntoShare))) {
    marks.back().offsetInDoubt = true;
  }
  marks.back().fleetAbove = boatsWellAbove(cleaned, mid, axis.deg, gun.ts.value_or(0), leg1);
  if (marks.back().fleetAbove >= kHalfFleet * static_cast<double>(cleaned.boats.size())) {
    marks.back().offsetInDoubt = true;
  }
  if (m1a) {
    marks.push_back(named(cand[*m1a], kMark1aName));
    const int toward = cand[*m1a].across > cand[m1].across ? 1 : -1;
    const ReachEvidence in =
        reachesOffMark(cleaned, {cand[*m1a].zone->lat, cand[*m1a].zone->lon}, axis.deg, gun.ts.value_or(0), toward, true);
    marks.back().passedBoats = in.passed;
    marks.back().reachedIntoBoats = in.reached;
    int either = 0;
    for (std::size_t b = 0; b < in.reachedBy.size(); ++b) {
      either += in.reachedBy[b] || (b < reach.reachedBy.size() && reach.reachedBy[b]) ? 1 : 0;
    }
    // An offset named from where its zone lies alone, the scan having paired it with no mark (too few boats turned
    // there right after Mark 1), may be the other half of a fast boat's arc over the top.
    marks.back().inDoubt = static_cast<double>(either) < kWeakReachShare * static_cast<double>(cleaned.boats.size()) ||
                           !cand[*m1a].zone->offsetOf;
  }
  if (leeward) marks.push_back(named(cand[*leeward], kLeewardGateName));
  if (outer) marks.push_back(named(cand[*outer], kOuterGateName));
  // Mark 2 with the outer gate at the bottom of its run (an outer loop rounds no leeward gate).
  if (outer) {
    if (auto m2 = predictMark2(marks, cleaned, axis, gun, leg1)) {
      const bool clear = std::all_of(marks.begin(), marks.end(), [&](const NamedMark& m) {
        return dist({m.lat, m.lon}, {m2->lat, m2->lon}) >= kMarkClearM;
      });
      // The run to the outer gate begins at Mark 2: a fleet that came to the zone from Mark 1 or the leeward gate
      // without passing Mark 2 on the way (gybing on the run to the leeward gate, say) rounded neither.
      std::vector<double> atMark2 = m2->passTs;
      if (atMark2.empty() && m2->visitTs) atMark2.push_back(*m2->visitTs);
      std::vector<double> elsewhere = atMark1;
      elsewhere.insert(elsewhere.end(), atLeeward.begin(), atLeeward.end());
      if (clear && !cameFrom(cand[*outer].zone->id, atMark2, elsewhere)) {
        marks.pop_back();
      } else if (clear) {
        marks.push_back(std::move(*m2));
      }
    }
  } else {
    // A windward-leeward course sends no one out there, far outside the laylines to Mark 1.
    marks.front().outerGateInDoubt = predictMark2(marks, cleaned, axis, gun, leg1).has_value();
  }
  return marks;
}

}  // namespace selvane::course::fleet
