// After the leg ladder: finishes from the race stages, finish deltas, the fleet's middle finish, milestones, leg
// windows, distances, velocities made good, the leg debrief, coverage, finish ranks and the frozen course.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "engine/core/app_constants.h"
#include "engine/core/device_order.h"
#include "engine/core/geodesy.h"
#include "engine/playback/build_context.h"
#include "engine/playback/js_text.h"
#include "engine/playback/leg_count.h"
#include "engine/playback/race_build.h"

namespace selvane::playback::detail {

namespace {

// A stage-based finish is looked for from 20 minutes before the "finished" stage to one minute after it (ms).
constexpr double kStageFinishBeforeMs = 1200000;
constexpr double kStageFinishAfterMs = 60000;
constexpr double kPreStartMs = constants::PRE_START_OFFSET_MS;
// A pause between fixes longer than this is a gap in the coverage (seconds).
constexpr double kGapSec = constants::GAP_SEC_THRESHOLD;
// Knots from metres per second.
constexpr double kMpsPerKnot = 0.51444;
// A finisher that sailed less than this share of the longest finisher's distance did not finish the course.
constexpr double kDnfShare = 0.85;
constexpr int kDnfRank = 999;
// Marks other than the start line's ends are frozen where they were this long after the gun (ms).
constexpr double kMarkFreezeAfterGunMs = 1200000;

bool isBoat(const Track& t) { return !t.isMark && !t.isRC; }
geo::LatLon ll(const Position& p) { return {p.lat, p.lon}; }

void stageFinishes(BuildContext& ctx) {
  int n = 0;
  for (auto& t : ctx.out.tracks) {
    if (!isBoat(t) || std::isnan(t.finishingTs) || std::isnan(t.finishedTs) || t.crossings.empty()) continue;
    const double from = std::max(t.finishingTs, t.finishedTs - kStageFinishBeforeMs);
    const double to = t.finishedTs + kStageFinishAfterMs;
    // The first crossing between the line's ends; the first of any when none passed between them.
    const auto inWindow = [&](const Crossing& c) { return c.ts >= from && c.ts <= to; };
    const bool anyBetween = std::any_of(t.crossings.begin(), t.crossings.end(),
                                        [&](const Crossing& c) { return inWindow(c) && c.betweenEnds; });
    for (const auto& c : t.crossings) {
      if (!inWindow(c) || (anyBetween && !c.betweenEnds)) continue;
      t.finishTs = c.ts;
      t.finishLat = c.lat;
      t.finishLon = c.lon;
      // Fixes stamped finished by an earlier ladder crossing were still racing: back to the last leg.
      for (std::size_t i = 0; i < t.fixes.size(); ++i) {
        if (t.fixes.ts[i] >= c.ts) {
          t.fixes.leg[i] = 5;
        } else if (t.fixes.leg[i] == 5) {
          t.fixes.leg[i] = 4;
        }
      }
      ++n;
      break;
    }
  }
  if (n > 0)
    ctx.log("🏁 State-based finish resolution: " + std::to_string(n) +
            " boats finished via DoroZuded finishing-phase crossings");
}

// A boat the ladder follows round the top mark but not on to the finish (a match race's second beat to a windward gate
// the ladder has no state for) still finishes when it crosses the course's own finish line: its first crossing between
// the line's ends after the last mark the ladder saw it pass. The start line doubling as the finish line is crossed on
// every lap, so it does not count here.
void finishOnLaidLine(BuildContext& ctx) {
  const auto& out = ctx.out;
  if (!ctx.laidFinishLine) return;
  for (const std::string* end : {&out.activeFinSn1, &out.activeFinSn2})
    if (*end == ctx.ladderRc || *end == ctx.ladderPin) return;
  int n = 0;
  for (auto& t : ctx.out.tracks) {
    if (!isBoat(t) || std::isfinite(t.finishTs) || t.crossings.empty() || t.fixes.size() == 0) continue;
    const Fixes& f = t.fixes;
    const double last = f.leg[f.size() - 1];
    if (!(last > 1 && last < 4)) continue;
    std::size_t from = f.size() - 1;
    while (from > 0 && f.leg[from - 1] == last) --from;
    const auto c = std::find_if(t.crossings.begin(), t.crossings.end(),
                                [&](const Crossing& x) { return x.betweenEnds && x.ts >= f.ts[from]; });
    if (c == t.crossings.end()) continue;
    t.finishTs = c->ts;
    t.finishLat = c->lat;
    t.finishLon = c->lon;
    for (std::size_t i = 0; i < f.size(); ++i)
      if (f.ts[i] >= c->ts) t.fixes.leg[i] = 5;
    ++n;
  }
  if (n > 0)
    ctx.log("🏁 Finish on the course's finish line: " + std::to_string(n) +
            " boats the leg ladder did not follow to the finish");
}

void finishDeltasAndFleetFinish(BuildContext& ctx) {
  auto& out = ctx.out;
  std::vector<Track*> finishers;
  for (auto& t : out.tracks)
    if (!t.isMark && std::isfinite(t.finishTs)) finishers.push_back(&t);
  std::stable_sort(finishers.begin(), finishers.end(),
                   [](const Track* a, const Track* b) { return a->finishTs < b->finishTs; });
  if (!finishers.empty() && out.frozenFin1 && out.frozenFin2) {
    const double first = finishers.front()->finishTs;
    for (auto& t : out.tracks) {
      if (t.isMark) continue;
      if (t.finishTs == first) {
        t.finishDeltaMeters = 0;
        t.finishDeltaSeconds = 0;
        continue;
      }
      const auto p = ctx.lookup.at(t.id, first);
      t.finishDeltaMeters = p ? geo::distanceToSegmentMeters(ll(*p), ll(*out.frozenFin1), ll(*out.frozenFin2)) : 0;
      if (std::isfinite(t.finishTs)) t.finishDeltaSeconds = (t.finishTs - first) / 1000;
    }
  }
  out.fleetFinishTs = finishers.empty() ? kNaN : finishers[finishers.size() / 2]->finishTs;
  out.finLineFrozen1 = out.frozenFin1;
  out.finLineFrozen2 = out.frozenFin2;
  if (std::isfinite(out.fleetFinishTs)) {
    if (!out.activeFinSn1.empty())
      if (auto p = ctx.lookup.at(out.activeFinSn1, out.fleetFinishTs)) out.finLineFrozen1 = *p;
    if (!out.activeFinSn2.empty())
      if (auto p = ctx.lookup.at(out.activeFinSn2, out.fleetFinishTs)) out.finLineFrozen2 = *p;
  }
}

void addMilestones(BuildContext& ctx) {
  auto& out = ctx.out;
  auto& ms = out.milestones;
  const double gun = ctx.gun;
  if (ctx.isVkx) {
    if (ctx.sessionInForce) {
      ms.push_back({"Session start", out.effStart, ""});
    } else {
      ms.push_back({"Vakaros on", std::isfinite(out.minTs) ? out.minTs : gun, ""});
    }
  } else if (std::isfinite(gun)) {
    ms.push_back({"Pre-Start (-2:00)", gun - kPreStartMs, ""});
    ms.push_back({"Start Gun (0:00)", gun, ""});
  }
  if (ctx.sessionInForce) {
    if (!ctx.isVkx) ms.push_back({"Session start", out.effStart, "session"});
    ms.push_back({"Session end", out.effEnd, "session"});
  }
  std::vector<double> starts = ctx.in.raceStarts;
  std::sort(starts.begin(), starts.end());
  for (std::size_t k = 0; k < starts.size(); ++k)
    ms.push_back({starts.size() > 1 ? "⛵ Race " + std::to_string(k + 1) + " start" : "⛵ Race start", starts[k],
                  "startline"});

  const LegCountInfo& legs = out.legCountInfo;
  double first[5] = {kNaN, kNaN, kNaN, kNaN, kNaN};
  double firstFinish = kNaN;
  for (const auto& t : out.tracks) {
    if (!isBoat(t)) continue;
    for (std::size_t i = 0; i < t.fixes.size(); ++i) {
      const double l = t.fixes.leg[i];
      if (l == 2 || l == 3 || l == 4) {
        double& slot = first[static_cast<int>(l)];
        if (std::isnan(slot) || t.fixes.ts[i] < slot) slot = t.fixes.ts[i];
      }
    }
    if (std::isfinite(t.finishTs) && (std::isnan(firstFinish) || t.finishTs < firstFinish)) firstFinish = t.finishTs;
  }
  auto after = [&](double ts) { return plusMinSec(ts - gun); };
  if (legs.legs >= 2 && std::isfinite(first[2])) ms.push_back({"Top Mark 1 (" + after(first[2]) + ")", first[2], ""});
  if (legs.legs >= 3 && std::isfinite(first[3])) ms.push_back({"Bottom Gate (" + after(first[3]) + ")", first[3], ""});
  if (legs.legs >= 4 && std::isfinite(first[4])) ms.push_back({"Top Mark 2 (" + after(first[4]) + ")", first[4], ""});
  if (std::isfinite(firstFinish)) ms.push_back({"1st Boat Finish (" + after(firstFinish) + ")", firstFinish, ""});
}

// When the boat began its first leg at or above a state: at that leg's first fix, or where it passed the mark inside a
// gap before it.
double firstFixAtLeast(const Track& t, double leg) {
  const Fixes& f = t.fixes;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f.leg[i] < leg) continue;
    for (const LegPass& p : t.legPasses)
      if (p.at == i && p.leg == f.leg[i]) return p.ts;
    return f.ts[i];
  }
  return kNaN;
}

void legWindows(BuildContext& ctx) {
  const LegCountInfo& legs = ctx.out.legCountInfo;
  for (auto& t : ctx.out.tracks) {
    if (!isBoat(t)) continue;
    t.hasResults = true;
    t.legWindows.clear();
    if (t.walkLegs.size() > 0) {
      for (const auto& w : t.walkLegs) {
        LegWindow lw;
        lw.leg = static_cast<int>(t.legWindows.size()) + 1;
        lw.start = w.start;
        lw.end = w.end;
        lw.name = w.from + " → " + w.to;
        lw.witnessed = w.witnessed;
        lw.fromWalk = true;
        t.legWindows.push_back(lw);
      }
      // After a last mark without a position (passed over, untimed) the finish leg starts at an unknown time.
      const auto& last = t.walkLegs.back();
      const bool passedOver = std::isnan(last.end) && !last.witnessed;
      if (std::isfinite(t.finishTs) && (passedOver || t.finishTs > last.end)) {
        LegWindow lw;
        lw.leg = static_cast<int>(t.legWindows.size()) + 1;
        lw.start = last.end;
        lw.end = t.finishTs;
        lw.name = last.to + " → Finish";
        lw.fromWalk = true;
        t.legWindows.push_back(lw);
      }
    } else {
      // A boat seen in no leg (an early starter that never came back goes from state 0 straight to its finish) has
      // no leg to time: its windows stay empty, as for a boat that never left state 0, and lead no leg.
      bool sailedALeg = false;
      for (std::size_t i = 0; i < t.fixes.size() && !sailedALeg; ++i)
        sailedALeg = t.fixes.leg[i] >= 1 && t.fixes.leg[i] < 5;
      const int L = legs.legs;
      for (int k = 1; k <= L; ++k) {
        const double s = legs.sourceLegs[static_cast<std::size_t>(k - 1)];
        LegWindow lw;
        lw.leg = k;
        lw.sourceLeg = s;
        lw.start = k == 1 ? ctx.gun : sailedALeg ? firstFixAtLeast(t, s) : kNaN;
        lw.end = !sailedALeg ? kNaN : k == L ? t.finishTs : firstFixAtLeast(t, s + 0.5);
        t.legWindows.push_back(lw);
      }
    }
    t.legCount = static_cast<int>(t.legWindows.size());
  }
}

struct Leader {
  const Track* track = nullptr;
  double bestEnd = kNaN;
};

std::vector<Leader> legLeaders(const BuildContext& ctx) {
  int maxLegs = 0;
  for (const auto& t : ctx.out.tracks)
    if (isBoat(t)) maxLegs = std::max(maxLegs, t.legCount);
  std::vector<Leader> leaders(static_cast<std::size_t>(maxLegs));
  for (int k = 1; k <= maxLegs; ++k) {
    Leader& l = leaders[static_cast<std::size_t>(k - 1)];
    for (const auto& t : ctx.out.tracks) {
      if (!isBoat(t) || t.legCount < k) continue;
      const double end = t.legWindows[static_cast<std::size_t>(k - 1)].end;
      if (std::isfinite(end) && (std::isnan(l.bestEnd) || end < l.bestEnd)) {
        l.bestEnd = end;
        l.track = &t;
      }
    }
  }
  return leaders;
}

void distancesAndDebrief(BuildContext& ctx) {
  auto& out = ctx.out;
  const LegCountInfo& legs = out.legCountInfo;
  const double end = std::isfinite(out.effEnd) ? out.effEnd : out.maxTs;
  const auto leaders = legLeaders(ctx);
  for (auto& t : out.tracks) {
    if (!isBoat(t)) continue;
    const int n = t.legCount > 0 ? t.legCount : legs.legs;
    const Fixes& f = t.fixes;
    const bool walked = !t.walkLegs.empty();
    t.legDistMeters.assign(static_cast<std::size_t>(n), 0);
    const bool finished = std::isfinite(t.finishTs);
    const FixCos cos = ctx.cosOf(t);
    const std::vector<double>* measured = ctx.segmentsOf(t);
    // The cosine of fix i - 1's latitude, carried from the segment before when it was measured.
    double cosPrev = kNaN;
    std::size_t cosPrevAt = 0;
    double stateSeen = kNaN;
    int legOfState = 0;
    double total = 0;
    for (std::size_t i = 1; i < f.size(); ++i) {
      const double ts = f.ts[i];
      if (!(ts >= ctx.gun && ts <= end) || (finished && ts > t.finishTs)) continue;
      double d;
      if (measured) {
        d = (*measured)[i];
      } else {
        if (cosPrevAt != i - 1) cosPrev = cos(i - 1);
        const double cosAt = cos(i);
        d = geo::distanceMetersCos(f.lat[i - 1], f.lon[i - 1], f.lat[i], f.lon[i], cosPrev, cosAt);
        cosPrev = cosAt;
        cosPrevAt = i;
      }
      total += d;
      int leg = 0;
      if (walked) {
        for (const auto& w : t.legWindows)
          if (ts >= w.start && (std::isnan(w.end) || ts <= w.end)) {
            leg = w.leg;
            break;
          }
      } else if (f.leg[i] == stateSeen) {
        leg = legOfState;  // a boat stays in one state for many fixes
      } else {
        const double s = std::floor(f.leg[i]);
        for (std::size_t k = 0; k < legs.sourceLegs.size(); ++k)
          if (legs.sourceLegs[k] == s) leg = static_cast<int>(k) + 1;
        stateSeen = f.leg[i];
        legOfState = leg;
      }
      if (leg >= 1 && leg <= n) t.legDistMeters[static_cast<std::size_t>(leg - 1)] += d;
    }
    t.totalDistMeters = total;

    t.legVmg.assign(static_cast<std::size_t>(n), 0);
    t.legMadeGoodMeters.assign(static_cast<std::size_t>(n), kNaN);
    double sumDist = 0, sumSec = 0;
    std::vector<std::pair<double, double>> spans(static_cast<std::size_t>(n), {kNaN, kNaN});
    for (int k = 1; k <= n; ++k) {
      double ws = kNaN, we = kNaN;
      if (k <= t.legCount) {
        ws = t.legWindows[static_cast<std::size_t>(k - 1)].start;
        we = t.legWindows[static_cast<std::size_t>(k - 1)].end;
      }
      const bool valid = std::isfinite(ws) && std::isfinite(we) && we > ws;
      if (k == n && n > 1 && finished && !valid) {
        double prevEnd = k - 1 <= t.legCount ? t.legWindows[static_cast<std::size_t>(k - 2)].end : kNaN;
        if (std::isnan(prevEnd)) {
          const double prevSource = k - 2 < static_cast<int>(legs.sourceLegs.size())
                                        ? legs.sourceLegs[static_cast<std::size_t>(k - 2)]
                                        : k - 1;
          prevEnd = firstFixAtLeast(t, prevSource + 0.5);
        }
        ws = prevEnd;
        we = t.finishTs;
      }
      spans[static_cast<std::size_t>(k - 1)] = {ws, we};
      if (!(std::isfinite(ws) && std::isfinite(we) && we > ws)) continue;
      const auto a = ctx.lookup.at(t.id, ws), b = ctx.lookup.at(t.id, we);
      if (!a || !b) continue;
      const double d = geo::distanceMeters(a->lat, a->lon, b->lat, b->lon);
      const double sec = (we - ws) / 1000;
      t.legMadeGoodMeters[static_cast<std::size_t>(k - 1)] = jsRound(d);
      t.legVmg[static_cast<std::size_t>(k - 1)] = d / sec / kMpsPerKnot;
      sumDist += d;
      sumSec += sec;
    }
    t.overallVmg = finished && sumSec > 0 ? sumDist / sumSec / kMpsPerKnot : 0;
    t.mVmg = t.overallVmg;

    t.legDebrief.clear();
    for (int k = 1; k <= n; ++k) {
      LegDebriefRow row;
      row.leg = k;
      const LegWindow* w = k <= t.legCount ? &t.legWindows[static_cast<std::size_t>(k - 1)] : nullptr;
      const double source = w && std::isfinite(w->sourceLeg) ? w->sourceLeg
                            : k <= static_cast<int>(legs.sourceLegs.size()) && !walked
                                ? legs.sourceLegs[static_cast<std::size_t>(k - 1)]
                                : kNaN;
      row.sourceLeg = w ? w->sourceLeg : kNaN;
      const double dur = w ? w->end - w->start : kNaN;
      row.time = std::isfinite(dur) && dur > 0 ? minSec(dur) : "-";
      row.delta = "-";
      if (w && k <= static_cast<int>(leaders.size()) && leaders[static_cast<std::size_t>(k - 1)].track) {
        const Leader& l = leaders[static_cast<std::size_t>(k - 1)];
        if (w->end == l.bestEnd) {
          row.delta = "Leader";
        } else if (std::isfinite(w->end)) {
          std::string d;
          const auto me = ctx.lookup.at(t.id, l.bestEnd), him = ctx.lookup.at(l.track->id, l.bestEnd);
          if (me && him) d = "+" + jsNumber(jsRound(geo::distanceMeters(me->lat, me->lon, him->lat, him->lon))) + "m ";
          row.delta = d + "(" + plusMinSec(w->end - l.bestEnd) + ")";
        }
      }
      row.name = w && !w->name.empty() ? w->name
                                       : legName(k, n, std::isfinite(source) ? static_cast<int>(source) : k);
      const double dist = t.legDistMeters[static_cast<std::size_t>(k - 1)];
      row.dist = dist != 0 ? jsNumber(jsRound(dist)) + "m" : "-";
      const double vmg = t.legVmg[static_cast<std::size_t>(k - 1)];
      row.vmg = vmg != 0 ? jsFixed(std::fabs(vmg), 1) + " kts" : "-";
      row.witnessed = !w || w->witnessed;
      t.legDebrief.push_back(row);
    }

    // Coverage of the racing time by fixes, in one pass: the pauses between the racing fixes summed as they come, and
    // the first and last fix within the race window.
    double from = ctx.gun, to = finished ? std::min(t.finishTs, end) : end;
    if (ctx.sessionInForce && ctx.in.sessionWindow && std::isfinite(ctx.in.sessionWindow->start))
      from = std::max(from, ctx.in.sessionWindow->start);
    const bool window = std::isfinite(from) && std::isfinite(to) && to > from;
    double covered = 0, gaps = 0, longest = 0;
    auto gapOver = [&](double pause) {
      gaps += pause;
      longest = std::max(longest, pause);
    };
    std::size_t timed = 0;
    double lastTimed = kNaN, first = kNaN, last = kNaN;
    for (std::size_t i = 0; i < f.size(); ++i) {
      const double ts = f.ts[i];
      if (!std::isfinite(ts) || !std::isfinite(f.lat[i]) || !std::isfinite(f.lon[i])) continue;
      if (window && ts >= from && ts <= to) {
        if (std::isnan(first)) first = ts;
        last = ts;
      }
      if (!(f.leg[i] >= 1)) continue;
      if (finished && ts > t.finishTs) continue;
      if (ctx.sessionInForce && ctx.in.sessionWindow &&
          (ts < ctx.in.sessionWindow->start || ts > ctx.in.sessionWindow->stop))
        continue;
      if (timed++ > 0) {
        const double pause = (ts - lastTimed) / 1000;
        if (pause > kGapSec) {
          gapOver(pause);
        } else {
          covered += pause;
        }
      }
      lastTimed = ts;
    }
    if (timed >= 2) {
      // A tracker silent from the gun, or from some time to the end of the boat's race, is missing that much of it:
      // silence at either end of the race window longer than a gap counts as one.
      if (!std::isnan(first)) {
        if ((first - from) / 1000 > kGapSec) gapOver((first - from) / 1000);
        if ((to - last) / 1000 > kGapSec) gapOver((to - last) / 1000);
      }
      t.coveragePct = covered + gaps > 0 ? jsRound(100 * covered / (covered + gaps)) : kNaN;
      t.longestGapSec = jsRound(longest);
    } else {
      t.coveragePct = kNaN;
      t.longestGapSec = kNaN;
    }
  }
}

void finishRanks(BuildContext& ctx) {
  std::vector<Track*> finishers;
  for (auto& t : ctx.out.tracks)
    if (!t.isMark && std::isfinite(t.finishTs)) finishers.push_back(&t);
  std::stable_sort(finishers.begin(), finishers.end(),
                   [](const Track* a, const Track* b) { return a->finishTs < b->finishTs; });
  // Measured against the fleet's usual distance (the upper median of the finishers'), not the longest: one boat that
  // sailed far out of its way would otherwise put the boats that sailed the shortest course below the line.
  std::vector<double> dists;
  for (const Track* t : finishers)
    if (t->hasResults) dists.push_back(t->totalDistMeters);
  std::sort(dists.begin(), dists.end());
  const double threshold = dists.empty() ? 0 : kDnfShare * dists[dists.size() / 2];
  int rank = 0;
  for (Track* t : finishers) {
    t->hasRank = true;
    // A committee boat has no distance of its own and is never below the threshold.
    if (t->hasResults && t->totalDistMeters < threshold) {
      t->isDNF = true;
      t->finishRank = kDnfRank;
    } else {
      t->isDNF = false;
      t->finishRank = ++rank;
    }
  }
}

// A map with JavaScript object semantics: a key keeps its first position, a later write replaces its value.
struct FrozenMap {
  std::vector<FrozenPosition> items;
  void put(const std::string& key, const FrozenPosition& p) {
    for (auto& e : items)
      if (e.key == key) {
        e = p;
        e.key = key;
        return;
      }
    items.push_back(p);
    items.back().key = key;
  }
  std::vector<FrozenPosition> ordered() const {
    std::vector<FrozenPosition> v = items;
    core::sortInTableOrder(v, [](const FrozenPosition& p) -> const std::string& { return p.key; });
    return v;
  }
};

std::string aliasFor(const Track& t) {
  const std::string& l = t.sailNum;
  const std::string& r = t.semanticRole;
  if (r == "rc" || r == "coach" || l == "Race Committee" || contains(l, "Committee")) return "rc";
  if (isPinLike(t)) return "pin";
  if (r == "top" || l == "Top Mark" || (contains(l, "Top") && !contains(l, "Offset"))) return "top";
  if (r == "offset" || contains(l, "Offset")) return "offset";
  if (r == "left_gate" || contains(l, "Left Gate") || (t.isMark && contains(l, "Left"))) return "leftGate";
  if (r == "right_gate" || contains(l, "Right Gate") || (t.isMark && contains(l, "Right"))) return "rightGate";
  if (r == "finish_a") return "finish_a";
  if (r == "finish_b") return "finish_b";
  return "";
}

std::string fixed5(const FrozenPosition& p) { return jsFixed(p.lat, 5) + ", " + jsFixed(p.lon, 5); }

// The number a gate end's label carries ("Left Gate 2" -> "2": its last run of digits), empty when none.
std::string gateNumber(const std::string& label) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto last = std::find_if(label.rbegin(), label.rend(), isDigit);
  if (last == label.rend()) return "";
  const auto first = std::find_if_not(last, label.rend(), isDigit);
  return std::string(first.base(), last.base());
}

}  // namespace

void raceResults(BuildContext& ctx) {
  scanZones(ctx);
  walkTheCourse(ctx);
  stageFinishes(ctx);
  finishOnLaidLine(ctx);
  finishDeltasAndFleetFinish(ctx);
  ctx.out.legCountInfo = countLegs(ctx.out.tracks);
  ctx.out.hasLegCount = true;
  addMilestones(ctx);
  legWindows(ctx);
  distancesAndDebrief(ctx);
  finishRanks(ctx);
  ctx.state("raceMilestones");
}

void frozenCourse(BuildContext& ctx) {
  auto& out = ctx.out;
  const std::string& rcId = ctx.ladderRc;
  const std::string& pinId = ctx.ladderPin;
  FrozenMap frozen;
  const std::set<std::string> screened(out.screenedAwayKeys.begin(), out.screenedAwayKeys.end());
  if (ctx.in.courseRecord && ctx.in.courseRecord->source == "verified") {
    const auto& positions = ctx.in.courseRecord->positions;
    std::string aliases;
    for (const auto& p : positions) {
      if (screened.count(p.key) || (p.role && screened.count(*p.role))) continue;
      FrozenPosition fp{p.key, p.lat, p.lon, p.sail.value_or(p.role.value_or("")), p.key};
      frozen.put(p.key, fp);
      if (p.role && !p.role->empty()) {
        frozen.put(*p.role, fp);
        aliases += (aliases.empty() ? "" : ", ") + *p.role + " " + fixed5(fp);
      }
    }
    std::vector<std::string> notes;
    auto force = [&](const std::string& id, const std::string& alias) {
      if (id.empty()) return;
      for (const auto& p : positions)
        if (p.key == id && !screened.count(p.key)) {
          frozen.put(alias, FrozenPosition{alias, p.lat, p.lon, p.sail.value_or(p.role.value_or("")), p.key});
          notes.push_back("📌 Force-corrected frozen " + alias + " from sn " + id);
          return;
        }
    };
    force(pinId, "pin");
    force(rcId, "rc");
    ctx.log("📂 Using saved course positions: " + aliases);
    for (auto& n : notes) ctx.log(n);
    out.frozenCoursePositions = frozen.ordered();
    ctx.state("frozenCoursePositions");
    return;
  }

  placeManualMarks(ctx);
  ctx.lookup.setTracks(&out.tracks);
  std::string aliases;
  std::vector<CoursePosition> record;
  // A later gate end replaces an earlier one, but the right end stays the left end's partner where the gates are
  // numbered: two gates' ends in device order would otherwise pair one end of each.
  const Track* leftGate = nullptr;
  std::vector<std::pair<const Track*, FrozenPosition>> rightGates;
  for (const auto& t : out.tracks) {
    if (t.fixes.size() == 0) continue;
    const bool committee = t.semanticRole == "rc" || t.semanticRole == "coach" || t.sailNum == "Race Committee" ||
                           contains(t.sailNum, "Committee");
    const bool pin = isPinLike(t);
    if (!committee && !pin && !t.isMark) continue;
    const double when = committee || pin ? ctx.gun : ctx.gun + kMarkFreezeAfterGunMs;
    const auto p = ctx.lookup.at(t.id, when);
    if (!p) continue;
    const FrozenPosition fp{t.id, p->lat, p->lon, t.sailNum, t.id};
    frozen.put(t.id, fp);
    const std::string alias = aliasFor(t);
    if (!alias.empty()) {
      frozen.put(alias, fp);
      if (!contains(aliases, alias)) aliases += (aliases.empty() ? "" : ", ") + alias;
    }
    if (alias == "leftGate") leftGate = &t;
    if (alias == "rightGate") rightGates.emplace_back(&t, fp);
    if (isArrayIndexKey(t.id) || t.id.rfind("manual_", 0) == 0 ||
        (!t.id.empty() && std::all_of(t.id.begin(), t.id.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
      std::string role = t.semanticRole.empty() ? "unknown" : t.semanticRole;
      if (t.id == rcId) role = "rc";
      if (t.id == pinId) role = "pin";
      record.push_back({t.id, p->lat, p->lon, role, t.sailNum});
    }
  }
  const std::string number = leftGate ? gateNumber(leftGate->sailNum) : "";
  if (!number.empty()) {
    const auto partner = std::find_if(rightGates.rbegin(), rightGates.rend(),
                                      [&](const auto& r) { return gateNumber(r.first->sailNum) == number; });
    if (partner != rightGates.rend()) frozen.put("rightGate", partner->second);
  }
  out.frozenCoursePositions = frozen.ordered();
  out.courseRecordPositions = record;
  ctx.state("frozenCoursePositions");
  out.effects.push_back({EffectKind::SetCourse, {}, {}, {}, {}});
  ctx.log("🧊 Anchored course positions: " + aliases);
}

}  // namespace selvane::playback::detail
