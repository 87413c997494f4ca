/*
 * Turns the tracks of a fleet into rounding zones, visits to them and matches with mark devices.
 * For each boat, candidatesOf marks the fixes where the mean heading changes enough and
 * groupTurnCandidates reduces them to one turn per run. scanRoundingZones collects the turns of
 * the whole fleet before clustering, because a zone is judged by how many boats share it. One
 * HeadingTrig serves a whole scan, so headings worked out for one boat are reused for the next.
 */
#include "engine/course/zones.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>

#include "engine/core/angles.h"
#include "engine/core/geodesy.h"
#include "engine/core/stats.h"
#include "engine/course/roles.h"
#include "engine/core/js_number.h"
#include "engine/course/screens.h"

namespace selvane::course {
namespace {

// Fewest fixes (and entries on each side of a fix) that can show a turn.
constexpr std::size_t kMinFixes = 5;
constexpr std::size_t kMinWindowEntries = 3;
// Below this a step between fixes gives no bearing worth a heading (metres).
constexpr double kMinStepM = 2;

// Running sum of unit vectors; the count includes entries without a heading.
struct HeadingSum {
  double sin = 0, cos = 0;
  std::size_t entries = 0;
  bool anyFinite = false;
  void add(double headingDeg, double s, double c) {
    ++entries;
    if (!std::isfinite(headingDeg)) return;
    anyFinite = true;
    sin += s;
    cos += c;
  }
  std::optional<double> mean() const {
    // atan2(0, 0) returns 0, which would read as due north, so an empty or cancelled sum is caught
    // first.
    if (!anyFinite || (sin == 0 && cos == 0)) return std::nullopt;
    return std::fmod(geo::toDeg(std::atan2(sin, cos)) + 360.0, 360.0);
  }
};

template <typename T>
void insertSorted(std::vector<T>& v, T x) {
  v.insert(std::upper_bound(v.begin(), v.end(), x), x);
}

int distinctBoats(const std::vector<int>& boats) {
  std::vector<int> b = boats;
  std::sort(b.begin(), b.end());
  return static_cast<int>(std::unique(b.begin(), b.end()) - b.begin());
}

struct ZoneTurn {
  int boat;
  Turn turn;
};

// lats and lons are sorted separately, so entry k of one need not belong to entry k of the other
// or to turns[k].
struct Cluster {
  double lat = 0, lon = 0;
  std::vector<double> lats, lons;  // sorted, for the median centre
  std::vector<ZoneTurn> turns;     // in the order they joined
};

}  // namespace

std::optional<double> circularMeanDeg(std::span<const double> directions) {
  HeadingSum s;
  for (double d : directions) {
    if (std::isfinite(d)) s.add(d, std::sin(geo::toRad(d)), std::cos(geo::toRad(d)));
  }
  return s.mean();
}

namespace {

// The sine and cosine of headings in degrees, remembered by value: a log's headings take a few thousand values (tenths
// of a degree), met again and again along every track of a fleet.
class HeadingTrig {
 public:
  // Direct-mapped table: the top 12 bits of the multiplied bit pattern choose one of 4096 slots,
  // and a new heading replaces the old one there. Comparing the whole pattern keeps a collision
  // from returning another heading's values. Pass finite headings only, because an all-ones NaN
  // would match an unused slot and give 0 and 0. Calls write to the table, so threads cannot share
  // one without a lock.
  void of(double deg, double& s, double& c) {
    std::uint64_t bits;
    std::memcpy(&bits, &deg, sizeof bits);
    Slot& slot = slots_[static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits))];
    if (slot.bits != bits) slot = {bits, std::sin(geo::toRad(deg)), std::cos(geo::toRad(deg))};
    s = slot.sin;
    c = slot.cos;
  }

 private:
  static constexpr int kSlotBits = 12;
  struct Slot {
    std::uint64_t bits = ~0ull;  // a NaN's, so no heading's
    double sin = 0, cos = 0;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << kSlotBits);
};

std::vector<TurnCandidate> candidatesOf(const FixColumns& fixes, const ZoneScanOptions& o, HeadingTrig& trig) {
  std::vector<TurnCandidate> out;
  const std::size_t given = fixes.size();
  if (given < kMinFixes) return out;
  // The finite fixes, by their place in the fixes given: all of them, as a rule.
  std::size_t finite = 0;
  while (finite < given && fixes.isFiniteFix(finite)) ++finite;
  // Stays empty when all fixes are finite: place k is then fix k itself, and the common case needs
  // no copy of indexes or times.
  std::vector<std::size_t> idx;
  if (finite < given) {
    for (std::size_t i = 0; i < given; ++i) {
      if (fixes.isFiniteFix(i)) idx.push_back(i);
    }
  }
  const std::size_t n = idx.empty() ? given : idx.size();
  if (n < kMinFixes) return out;
  const auto fixAt = [&](std::size_t k) { return idx.empty() ? k : idx[k]; };

  std::vector<double> finiteTs;
  if (!idx.empty()) {
    finiteTs.resize(n);
    for (std::size_t k = 0; k < n; ++k) finiteTs[k] = fixes.ts[idx[k]];
  }
  const std::span<const double> ts = idx.empty() ? fixes.ts.first(n) : std::span<const double>(finiteTs);
  const bool inOrder = std::is_sorted(ts.begin(), ts.end());
  // Fix k's heading with its sine and cosine (0 and 0 without one): the course it sailed, or at low speed its bearing
  // from the fix before.
  const auto headingOf = [&](std::size_t k, double& s, double& c) {
    const std::size_t i = fixAt(k);
    const double cog = fixes.cogAt(i), sog = fixes.sogAt(i);
    double heading = kNaN;
    // A missing speed does not disqualify the course; only a known speed under minSogKn does.
    if (std::isfinite(cog) && (std::isnan(sog) || sog >= o.minSogKn)) {
      heading = cog;
    } else if (k > 0) {
      const std::size_t p = fixAt(k - 1);
      if (geo::distanceMeters(fixes.lat[p], fixes.lon[p], fixes.lat[i], fixes.lon[i]) >= kMinStepM) {
        heading = geo::bearingDeg(fixes.lat[p], fixes.lon[p], fixes.lat[i], fixes.lon[i]);
      }
    }
    s = 0;
    c = 0;
    if (std::isfinite(heading)) trig.of(heading, s, c);
    return heading;
  };

  const double windowMs = o.windowSec * 1000;
  // Most fixes are no turn: windows whose summed headings are surely closer than a hair under the smallest turn are
  // told apart from the cosine of the angle between them, without the two arctangents of their means.
  const double nearlyTurnDeg = o.minTurnDeg - 1e-6;
  // The cosine falls steadily only from 0 to 180 degrees; for limits outside that range every
  // window takes the exact path.
  const bool screen = nearlyTurnDeg > 0 && nearlyTurnDeg < 180;
  const double cosNearlyTurn = screen ? std::cos(geo::toRad(nearlyTurnDeg)) : 0;
  // Whether summed headings (sin, cos) in and out are surely closer than the screen's angle.
  const auto surelyNoTurn = [&](double inSin, double inCos, double outSin, double outCos) {
    if (!screen) return false;
    // The dot product is both lengths times the cosine of the angle. Unit headings 0 and 50 give
    // 0.643, above cos 55 = 0.574, so no turn; 0 and 60 give 0.5 and go on to the exact check.
    // Nothing is divided, so a zero sum just fails the test (0 > 0) and mean() then rejects it.
    const double dot = inCos * outCos + inSin * outSin;
    const double inNorm = inCos * inCos + inSin * inSin;
    const double outNorm = outCos * outCos + outSin * outSin;
    const double norms = std::sqrt(inNorm * outNorm);
    return dot > cosNearlyTurn * norms;
  };
  // The candidate at fix k from windows that passed the screen.
  const auto screenedCandidateAt = [&](std::size_t k, const HeadingSum& in, const HeadingSum& outSum) {
    const auto a = in.mean(), b = outSum.mean();
    if (!a || !b) return;
    const double angle = core::absAngleDiffDeg(*a, *b);
    if (angle >= o.minTurnDeg) {
      const std::size_t i = fixAt(k);
      // The stored index refers to the caller's fixes, while k counts only those in use.
      out.push_back({i, ts[k], fixes.lat[i], fixes.lon[i], angle, *a, *b});
    }
  };
  const auto candidateAt = [&](std::size_t k, const HeadingSum& in, const HeadingSum& outSum) {
    if (in.entries < kMinWindowEntries || outSum.entries < kMinWindowEntries) return;
    if (surelyNoTurn(in.sin, in.cos, outSum.sin, outSum.cos)) return;
    screenedCandidateAt(k, in, outSum);
  };

  if (!inOrder) {
    // Out of time order: walk out from each fix until the first fix beyond the window.
    std::vector<double> heading(n), hs(n), hc(n);
    for (std::size_t k = 0; k < n; ++k) heading[k] = headingOf(k, hs[k], hc[k]);
    for (std::size_t k = 0; k < n; ++k) {
      HeadingSum in, outSum;
      // j-- > 0 tests before stepping down, so the unsigned index never wraps inside the body. Fix
      // k itself belongs to neither window.
      for (std::size_t j = k; j-- > 0 && ts[k] - ts[j] <= windowMs;) in.add(heading[j], hs[j], hc[j]);
      for (std::size_t j = k + 1; j < n && ts[j] - ts[k] <= windowMs; ++j) outSum.add(heading[j], hs[j], hc[j]);
      candidateAt(k, in, outSum);
    }
    return out;
  }

  // In time order the windows are contiguous: sums over them come from running totals, so a 10 Hz track costs the
  // same per fix as a 1 Hz one.
  std::vector<double> ps(n + 1, 0), pc(n + 1, 0);
  // ps[k] and pc[k] hold the sums over the first k fixes, so fixes 2 to 4 are ps[5] - ps[2]. pf
  // counts the finite headings, since a zero sum alone cannot tell missing headings from ones that
  // cancel.
  std::vector<std::size_t> pf(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    double hs, hc;
    const double heading = headingOf(k, hs, hc);
    ps[k + 1] = ps[k] + hs;
    pc[k + 1] = pc[k] + hc;
    pf[k + 1] = pf[k] + (std::isfinite(heading) ? 1 : 0);
  }
  const auto window = [&](std::size_t from, std::size_t to) {  // fixes [from, to)
    HeadingSum w;
    w.entries = to - from;
    w.anyFinite = pf[to] > pf[from];
    w.sin = ps[to] - ps[from];
    w.cos = pc[to] - pc[from];
    return w;
  };
  std::size_t lo = 0, hi = 0;  // incoming [lo, k), outgoing (k, hi)
  // Times ascend, so lo and hi only move forward and the whole pass is linear. lo stops at k at
  // the latest, where the difference is 0, provided the window is not negative.
  for (std::size_t k = 0; k < n; ++k) {
    while (ts[k] - ts[lo] > windowMs) ++lo;
    // After a long gap hi can still stand at k, which must not count as its own outgoing fix.
    if (hi < k + 1) hi = k + 1;
    while (hi < n && ts[hi] - ts[k] <= windowMs) ++hi;
    if (k - lo < kMinWindowEntries || hi - (k + 1) < kMinWindowEntries) continue;
    if (surelyNoTurn(ps[k] - ps[lo], pc[k] - pc[lo], ps[hi] - ps[k + 1], pc[hi] - pc[k + 1])) continue;
    screenedCandidateAt(k, window(lo, k), window(k + 1, hi));
  }
  return out;
}

std::vector<Turn> turnsOf(const FixColumns& fixes, const ZoneScanOptions& o, HeadingTrig& trig) {
  const auto candidates = candidatesOf(fixes, o, trig);
  return groupTurnCandidates(candidates, o);
}

}  // namespace

std::vector<TurnCandidate> turnCandidates(const FixColumns& fixes, const ZoneScanOptions& o) {
  HeadingTrig trig;
  return candidatesOf(fixes, o, trig);
}

// Expects the candidates in fix order. The gap is measured from the previous candidate, so a run
// can last longer than separationSec: 0, 20, 40 and 60 s form one turn.
std::vector<Turn> groupTurnCandidates(std::span<const TurnCandidate> candidates, const ZoneScanOptions& o) {
  std::vector<Turn> turns;
  const double separationMs = o.separationSec * 1000;
  std::size_t start = 0;
  while (start < candidates.size()) {
    std::size_t end = start + 1;
    while (end < candidates.size() && !(candidates[end].ts - candidates[end - 1].ts > separationMs)) ++end;
    std::size_t best = start;
    for (std::size_t k = start + 1; k < end; ++k) {
      if (candidates[k].angle > candidates[best].angle) best = k;
    }
    const TurnCandidate& c = candidates[best];
    // Rounding waits until the sharpest candidate is chosen, so 64.7 still beats 64.6 although
    // both become 65. A mean heading of 359.6 becomes 360, not 0.
    turns.push_back({c.ts, c.lat, c.lon, core::jsRound(c.angle), core::jsRound(c.in),
                     core::jsRound(c.out)});
    start = end;
  }
  return turns;
}

std::vector<Turn> detectTurns(const FixColumns& fixes, const ZoneScanOptions& o) {
  HeadingTrig trig;
  return turnsOf(fixes, o, trig);
}

RoundingZoneScan scanRoundingZones(std::span<const FixColumns> fleetIn, const ZoneScanOptions& o) {
  RoundingZoneScan scan;
  std::vector<FixColumns> fleet;
  for (const auto& f : fleetIn) {
    // Boat numbers are places in this shortened list, not in fleetIn. A track of exactly five
    // fixes is left out.
    if (f.size() > kMinFixes) fleet.push_back(f);
  }
  const double extent = fleetExtentMeters(fleet);
  const double radius = std::max(o.clusterFloorM, extent * o.clusterFraction);
  scan.fleetSize = static_cast<int>(fleet.size());
  scan.radiusM = core::jsRound(radius);
  scan.extentM = core::jsRound(extent);
  if (static_cast<double>(fleet.size()) < o.minBoatsForZone) return scan;

  std::vector<ZoneTurn> all;
  HeadingTrig trig;
  for (std::size_t b = 0; b < fleet.size(); ++b) {
    for (const auto& t : turnsOf(fleet[b], o, trig)) all.push_back({static_cast<int>(b), t});
  }
  if (all.empty()) return scan;

  std::vector<Cluster> clusters;
  // Greedy: a turn joins the nearest centre as it stands now, and earlier turns are not reassigned
  // when that centre moves. The clusters therefore depend on fleet order, and a turn may end up
  // further than the radius from its final centre.
  for (const auto& zt : all) {
    std::size_t nearest = clusters.size();
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      const double d = geo::distanceMeters(zt.turn.lat, zt.turn.lon, clusters[c].lat, clusters[c].lon);
      if (d < best) {
        best = d;
        nearest = c;
      }
    }
    if (nearest < clusters.size() && best <= radius) {
      Cluster& c = clusters[nearest];
      c.turns.push_back(zt);
      insertSorted(c.lats, zt.turn.lat);
      insertSorted(c.lons, zt.turn.lon);
      // The median keeps one stray turn from dragging the centre; latitude and longitude may come
      // from different turns.
      c.lat = c.lats[c.lats.size() / 2];
      c.lon = c.lons[c.lons.size() / 2];
    } else {
      clusters.push_back({zt.turn.lat, zt.turn.lon, {zt.turn.lat}, {zt.turn.lon}, {zt}});
    }
  }

  const double boats = static_cast<double>(fleet.size());
  // With the defaults, 20 boats need 6 for a zone and ceil(3.6) = 4 for a visit; 10 boats need 3
  // for both.
  const double needed = std::max(o.minBoatsForZone, std::ceil(boats * o.fleetFraction));
  const double neededPerVisit = std::max(o.minBoatsForZone, std::ceil(boats * o.fleetFraction * 0.6));
  std::vector<ZoneVisit> visits;
  for (const auto& c : clusters) {
    std::vector<int> ids;
    for (const auto& zt : c.turns) ids.push_back(zt.boat);
    const int distinct = distinctBoats(ids);
    if (distinct < needed) {
      scan.rejected.push_back({c.lat, c.lon, distinct});
      continue;
    }
    RoundingZone z;
    // Rejected clusters use no number, so a zone's id - 1 is its place in scan.zones.
    z.id = static_cast<int>(scan.zones.size()) + 1;
    z.lat = c.lat;
    z.lon = c.lon;
    z.boats = distinct;
    z.fleetShare = core::roundTo(distinct / boats, 2);
    z.turns = static_cast<int>(c.turns.size());
    std::vector<double> angles, spreads;
    for (const auto& zt : c.turns) {
      angles.push_back(zt.turn.turnDeg);
      spreads.push_back(geo::distanceMeters(zt.turn.lat, zt.turn.lon, c.lat, c.lon));
    }
    // Neither median can be missing, as a cluster starts with a turn. The distances were taken to
    // the final centre.
    z.medianTurnDeg = core::jsRound(*core::upperMedian(angles));
    z.spreadM = core::jsRound(*core::upperMedian(spreads));

    std::vector<ZoneTurn> byTime = c.turns;
    std::stable_sort(byTime.begin(), byTime.end(),
                     [](const ZoneTurn& a, const ZoneTurn& b) { return a.turn.ts < b.turn.ts; });
    const double span = byTime.back().turn.ts - byTime.front().turn.ts;
    // With the defaults, the 240 s floor holds up to a span of 1600 s; a span of 4000 s needs a
    // pause over 600 s.
    const double gap = std::max(o.visitGapFloorSec * 1000, span * o.visitGapFraction);
    std::size_t start = 0;
    while (start < byTime.size()) {
      std::size_t end = start + 1;
      while (end < byTime.size() && !(byTime[end].turn.ts - byTime[end - 1].turn.ts > gap)) ++end;
      std::vector<int> visitBoats;
      std::vector<double> times, visitAngles;
      for (std::size_t k = start; k < end; ++k) {
        visitBoats.push_back(byTime[k].boat);
        times.push_back(byTime[k].turn.ts);
        visitAngles.push_back(byTime[k].turn.turnDeg);
      }
      const int visitDistinct = distinctBoats(visitBoats);
      // A run with too few boats makes no visit, yet its turns still count in the zone's totals.
      if (visitDistinct >= neededPerVisit) {
        visits.push_back({z.id, z.lat, z.lon, *core::upperMedian(times), visitDistinct,
                          core::jsRound(*core::upperMedian(visitAngles)), 0});
        ++z.visits;
      }
      start = end;
    }
    scan.zones.push_back(z);
  }
  std::stable_sort(visits.begin(), visits.end(), [](const ZoneVisit& a, const ZoneVisit& b) { return a.ts < b.ts; });
  for (std::size_t k = 0; k < visits.size(); ++k) visits[k].order = static_cast<int>(k + 1);
  scan.visits = std::move(visits);
  return scan;
}

std::vector<ZoneMatch> matchMarksToZones(std::span<const std::optional<MarkDevice>> devices,
                                         std::span<const RoundingZone> zones, double radiusM) {
  std::vector<ZoneMatch> out;
  for (const auto& d : devices) {
    ZoneMatch m;
    if (d) m.sn = d->sn;
    if (!d || !hasLatLon(d->lat, d->lon)) {
      out.push_back(std::move(m));
      continue;
    }
    const RoundingZone* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& z : zones) {
      const double dist = geo::distanceMeters(d->lat, d->lon, z.lat, z.lon);
      if (dist < best) {
        best = dist;
        nearest = &z;
      }
    }
    if (nearest) {
      // Compares the exact distance: with a radius of 35, a device 70.3 m away does not match
      // although distM reads 70.
      m.rounded = best <= 2 * radiusM;
      if (m.rounded) {
        m.zone = *nearest;
        // nearest points into zones, because the loop above binds by reference; a copy there would
        // make this subtraction invalid.
        m.zoneIndex = static_cast<std::size_t>(nearest - zones.data());
      }
      m.distM = core::jsRound(best);
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace selvane::course
