// Leg tracking: every track that is not a mark climbs a ladder of fixed leg states, each ended by a rounding test
// against one mark (see the table in race_build.h's companion notes below). The finish is a crossing of the finish
// line, chosen from the manual ends, the official course, the gates or the start line, in that order, timed between
// the fixes either side of it.
//
//   state 0 before the start, 1 to the top mark, 1.5 to the offset mark, 2 to the leeward gate, 3 to the (second) top
//   mark, 3.5 to the (second) offset mark, 4 to the finish, 5 finished.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/angles.h"
#include "engine/core/app_constants.h"
#include "engine/core/geodesy.h"
#include "engine/playback/build_context.h"
#include "engine/playback/js_text.h"
#include "engine/playback/mark_pass.h"

namespace selvane::playback::detail {

namespace {

// A boat this close to a mark and heading away from it has rounded it (metres).
constexpr double kRoundingDistM = constants::ROUNDING_DIST_M;
// Heading away: the course over ground differs from the bearing to the mark by more than this (degrees).
constexpr double kAwayDeg = constants::ROUNDING_BEARING_OFFSET_DEG;
// A change of side of a line counts as a crossing only this close to the line's segment (metres).
constexpr double kLineProximityM = constants::LINE_CROSSING_PROXIMITY_M;
// Receding from a closest approach: +10 m after coming within 150 m (marks), +15 m within 300 m (offsets, gates).
constexpr double kRecedeTopM = 10, kNearTopM = 150;
constexpr double kRecedeM = 15, kNearM = 300;
// Further than this and heading away: the rounding fell into a gap in the telemetry.
constexpr double kGoneByM = constants::ROUNDING_GONE_BY_M;
// A boat that passes a mark on a tack short of the layline, or circles below it before rounding, looks rounded by the
// tests above and then comes back to it: it has not rounded until it no longer does so. It is watched until it is this
// far beyond its closest approach (metres); coming back is coming closer by the larger of these, or heading for the
// mark again as close as that after leaving it.
constexpr double kClearM = 150;
constexpr double kCloserM = 3, kCloserFraction = 0.25;
// Further than this beyond the closest approach, the boat has left the mark rather than sailing round it (metres).
constexpr double kLeftM = 5;

int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
geo::LatLon ll(const Position& p) { return {p.lat, p.lon}; }


struct CourseDevices {
  std::string rc, pin, top, offset, top2, offset2, leftGate, rightGate, finA, finB;
};

CourseDevices findCourseDevices(const BuildContext& ctx) {
  CourseDevices d;
  std::vector<const Track*> gates;
  auto first = [](std::string& slot, const Track& t, bool match) {
    if (slot.empty() && match) slot = t.id;
  };
  for (const auto& t : ctx.out.tracks) {
    const std::string& l = t.sailNum;
    const std::string& r = t.semanticRole;
    first(d.rc, t, isCommitteeLike(t));
    first(d.pin, t, isPinLike(t));
    first(d.top, t, r == "top" || (contains(l, "Top") && !contains(l, "Offset") && r != "top2"));
    first(d.offset, t, r == "offset" || (contains(l, "Offset") && r != "offset2"));
    first(d.top2, t, r == "top2");
    first(d.offset2, t, r == "offset2");
    first(d.finA, t, r == "finish_a");
    first(d.finB, t, r == "finish_b");
    const bool candidate = (r == "left_gate" || r == "right_gate" || contains(l, "Gate") || contains(l, "Bottom") ||
                            contains(l, "Leeward")) &&
                           !contains(l, "Top") && !contains(l, "Offset") && !contains(l, "Pin") &&
                           !contains(l, "Committee") && !contains(l, "Repeater");
    if (candidate) gates.push_back(&t);
  }
  for (const Track* g : gates)
    if (d.leftGate.empty() && (g->semanticRole == "left_gate" || contains(g->sailNum, "Left"))) d.leftGate = g->id;
  // With numbered gates the right end is the left end's partner, not the first right end of any gate.
  auto ordinal = [&](const std::string& id) {
    auto it = ctx.gateOrdinal.find(id);
    return it == ctx.gateOrdinal.end() ? 0 : it->second;
  };
  const int leftOrdinal = d.leftGate.empty() ? 0 : ordinal(d.leftGate);
  auto isRight = [](const Track* g) { return g->semanticRole == "right_gate" || contains(g->sailNum, "Right"); };
  for (const Track* g : gates)
    if (d.rightGate.empty() && isRight(g) && ordinal(g->id) == leftOrdinal) d.rightGate = g->id;
  for (const Track* g : gates)
    if (d.rightGate.empty() && isRight(g)) d.rightGate = g->id;
  if (d.leftGate.empty() && !gates.empty()) d.leftGate = gates[0]->id;
  if (d.rightGate.empty() && !gates.empty()) d.rightGate = (gates.size() > 1 ? gates[1] : gates[0])->id;
  return d;
}

void chooseFinishLine(BuildContext& ctx, const CourseDevices& d) {
  auto& out = ctx.out;
  std::vector<std::pair<double, std::string>> official;
  for (const auto& m : ctx.in.schemaMarks)
    if (m.achievementType == "finish_line" && !m.sn.empty() && ctx.lookup.track(m.sn))
      official.emplace_back(std::isnan(m.markIndex) ? 0 : m.markIndex, m.sn);
  std::stable_sort(official.begin(), official.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!d.finA.empty() && !d.finB.empty()) {
    out.activeFinSn1 = d.finA;
    out.activeFinSn2 = d.finB;
    ctx.log("🏁 Finish line: MANUAL override (finish_a + finish_b)");
    ctx.laidFinishLine = true;
  } else if (official.size() >= 2) {
    out.activeFinSn1 = official[0].second;
    out.activeFinSn2 = official[1].second;
    ctx.laidFinishLine = true;
    ctx.log("🏁 Finish line: OFFICIAL DoroZuded course (sn " + out.activeFinSn1 + " + sn " + out.activeFinSn2 + ")");
  } else if (!d.leftGate.empty() && !d.rightGate.empty()) {
    out.activeFinSn1 = d.leftGate;
    out.activeFinSn2 = d.rightGate;
    ctx.log("🏁 Finish line: GATES (Left Gate + Right Gate)");
  } else {
    const std::string a = !d.rc.empty() ? d.rc : d.leftGate;
    const std::string b = !d.pin.empty() ? d.pin : d.rightGate;
    if (!a.empty() && !b.empty()) {
      out.activeFinSn1 = a;
      out.activeFinSn2 = b;
      ctx.log("🏁 Finish line: RC/PIN fallback");
    }
  }
  if (!out.activeFinSn1.empty()) {
    if (auto p = ctx.lookup.at(out.activeFinSn1, ctx.gun)) out.frozenFin1 = *p;
    if (auto p = ctx.lookup.at(out.activeFinSn2, ctx.gun)) out.frozenFin2 = *p;
  }
}

void climb(BuildContext& ctx, Track& t, const CourseDevices& d) {
  auto& out = ctx.out;
  Fixes& f = t.fixes;
  const auto at = [&](const std::string& id, double ts) -> std::optional<Position> {
    if (id.empty()) return std::nullopt;
    return ctx.lookup.at(id, ts, true);
  };
  const bool hasOffset = !d.offset.empty();
  const bool hasGate = !d.leftGate.empty() || !d.rightGate.empty();
  const std::string& top3 = !d.top2.empty() ? d.top2 : d.top;
  const std::string& off3 = !d.offset2.empty() ? d.offset2 : d.offset;
  const bool finishLine = !out.activeFinSn1.empty() && !out.activeFinSn2.empty();
  const bool frozenEnds = out.frozenFin1 && out.frozenFin2;

  double state = 0, closest = kInf;
  std::size_t closestAt = 0, notBefore = 0;
  std::optional<int> earlierSide;
  bool leg2Started = false;
  int gateSide = 0;  // the boat's side of the gate line at its last fix off the line
  t.tracked = true;
  // Distance from fix j to a mark (the nearer end for the gate), NaN where the mark has no position, and whether the
  // boat heads towards it.
  struct Near {
    double dist = kNaN;
    bool towards = false;
  };
  const auto near = [&](const std::string& a, const std::string& b, std::size_t j) {
    Near n;
    for (const std::string* id : {&a, &b}) {
      const auto m = at(*id, f.ts[j]);
      if (!m) continue;
      const double dm = geo::distanceMeters(f.lat[j], f.lon[j], m->lat, m->lon);
      if (dm < n.dist || std::isnan(n.dist))
        n = {dm, core::absAngleDiffDeg(f.cog[j], geo::bearingDeg(f.lat[j], f.lon[j], m->lat, m->lon)) <= kAwayDeg};
    }
    return n;
  };
  // Whether the crossing between fix i and the one before it passed between the line's ends: where the straight line
  // between the two fixes meets it. A boat that sails across the line's extension has not crossed the line.
  const auto betweenEnds = [&](std::size_t i, geo::LatLon e1, geo::LatLon e2) {
    return crossedBetweenEnds(i > 0 ? geo::LatLon{f.lat[i - 1], f.lon[i - 1]} : geo::LatLon{f.lat[i], f.lon[i]},
                              {f.lat[i], f.lon[i]}, e1, e2);
  };
  // When and where the boat crossed the finish line between fix i and the one before it: where its distance from the
  // line, with the line's ends where their own fixes put them at each fix's time (a committee boat swings, a buoy
  // drifts), passes zero. Without the ends or the fix before, fix i itself.
  struct Shown {
    double ts, lat, lon;
  };
  const auto finishCrossing = [&](std::size_t i) -> Shown {
    const Shown fix{f.ts[i], f.lat[i], f.lon[i]};
    if (i == 0) return fix;
    const auto a0 = at(out.activeFinSn1, f.ts[i - 1]), b0 = at(out.activeFinSn2, f.ts[i - 1]);
    const auto a1 = at(out.activeFinSn1, f.ts[i]), b1 = at(out.activeFinSn2, f.ts[i]);
    if (!a0 || !b0 || !a1 || !b1) return fix;
    const double d0 = onLine({f.lat[i - 1], f.lon[i - 1]}, ll(*a0), ll(*b0)).left;
    const double d1 = onLine({f.lat[i], f.lon[i]}, ll(*a1), ll(*b1)).left;
    if (!(d0 != d1) || !std::isfinite(d0) || !std::isfinite(d1)) return fix;
    const double u = std::clamp(d0 / (d0 - d1), 0.0, 1.0);
    // To the whole millisecond, as every other time.
    return {jsRound(f.ts[i - 1] + (f.ts[i] - f.ts[i - 1]) * u), f.lat[i - 1] + (f.lat[i] - f.lat[i - 1]) * u,
            f.lon[i - 1] + (f.lon[i] - f.lon[i - 1]) * u};
  };
  // Whether, after fix i, the boat comes back to the mark before it is clear of it: much closer than its closest
  // approach, or, having left it, heading for it again as close as that. Nothing before that fix is then its rounding.
  const auto comesBack = [&](const std::string& a, const std::string& b, std::size_t i) {
    if (i < notBefore) return true;
    bool left = false;
    for (std::size_t j = i + 1; j < f.size(); ++j) {
      const Near n = near(a, b, j);
      if (std::isnan(n.dist)) continue;
      left = left || n.dist > closest + kLeftM;
      if (n.dist < closest - std::max(kCloserM, kCloserFraction * closest) || (left && n.towards && n.dist <= closest)) {
        notBefore = j;
        return true;
      }
      if (n.dist > closest + kClearM) return false;
    }
    return false;
  };
  // The leg runs from the middle of the marks it began at (the start line's ends, the gate's, the mark before), else
  // from where the boat began it.
  const auto legOrigin = [&](const std::string& a, const std::string& b, std::size_t from) -> geo::LatLon {
    const double ts = std::max(f.ts[from], ctx.gun);
    const auto pa = at(a, ts), pb = at(b, ts);
    if (pa && pb) return {(pa->lat + pb->lat) / 2, (pa->lon + pb->lon) / 2};
    if (pa || pb) return ll(pa ? *pa : *pb);
    return {f.lat[from], f.lon[from]};
  };
  std::size_t legFrom = 0;
  // A rounding whose pass comes after the fix that showed it: the next leg starts at that later fix.
  std::optional<std::size_t> switchAt;
  double switchTo = 0;
  // Fixes up to here have had their crossings and race stages read; a rounding taken back to its closest approach
  // goes over the fixes after it again for the next mark only.
  std::size_t read = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const double ts = f.ts[i];
    const geo::LatLon p{f.lat[i], f.lon[i]};
    if (switchAt && i == *switchAt) {
      state = switchTo;
      closest = kInf;
      notBefore = 0;
      legFrom = i;
      switchAt.reset();
    }
    f.leg[i] = state;
    if (ts < ctx.gun) continue;
    const bool fresh = i >= read;
    if (fresh) read = i + 1;
    const double gap = i > 0 && f.ts[i - 1] >= ctx.gun ? jsRound((ts - f.ts[i - 1]) / 1000) : 0;

    if (finishLine && fresh) {
      const auto e1 = at(out.activeFinSn1, ts), e2 = at(out.activeFinSn2, ts);
      if (e1 && e2) {
        const int side = sign(geo::sideOfLine(ll(*e2), ll(*e1), p));
        if (earlierSide && side != 0 && *earlierSide != 0 && side != *earlierSide &&
            geo::distanceToSegmentMeters(p, ll(*e1), ll(*e2)) < kLineProximityM) {
          const Shown c = finishCrossing(i);
          t.crossings.push_back({c.ts, c.lat, c.lon, betweenEnds(i, ll(*e1), ll(*e2))});
        }
        if (side != 0) earlierSide = side;
      }
    }
    if (fresh) {
      const std::string& stage = out.stages[static_cast<std::size_t>(f.stage[i])];
      if (std::isnan(t.finishingTs)) {
        if (stage == "finishing") t.finishingTs = ts;
      } else if (std::isnan(t.finishedTs) && stage == "finished") {
        t.finishedTs = ts;
      }
    }
    if (frozenEnds && state >= 4) {
      const geo::LatLon f1 = ll(*out.frozenFin1), f2 = ll(*out.frozenFin2);
      const int side = sign(geo::sideOfLine(f2, f1, p));
      if (!t.finishLineSide) {
        t.finishLineSide = side;
      } else if (side != 0 && side != *t.finishLineSide) {
        t.finishLineSide = side;
        if (geo::distanceToSegmentMeters(p, f1, f2) < kLineProximityM && betweenEnds(i, f1, f2)) {
          state = 5;
          if (std::isnan(t.finishTs)) {
            const Shown c = finishCrossing(i);
            t.finishTs = c.ts;
            t.finishLat = c.lat;
            t.finishLon = c.lon;
          }
          f.leg[i] = 5;
          continue;
        }
      }
    }

    if (switchAt) continue;
    auto measure = [&](const std::string& mark, double& dist, bool& away) -> bool {
      const auto m = at(mark, ts);
      if (!m) return false;
      dist = geo::distanceMeters(p.lat, p.lon, m->lat, m->lon);
      away = core::absAngleDiffDeg(f.cog[i], geo::bearingDeg(p.lat, p.lon, m->lat, m->lon)) > kAwayDeg;
      if (dist < closest) {
        closest = dist;
        closestAt = i;
      }
      return true;
    };
    auto advance = [&](double next) {
      state = next;
      closest = kInf;
      notBefore = 0;
      legFrom = i;
    };
    // Rounded on receding from a closest approach within the rounding distance: the boat was at the mark there, so
    // the next leg starts at that approach, and the fixes after it are looked at again for the next mark. A boat that
    // stayed wider rounded somewhere along its arc, where the closest point says little: its leg starts as it recedes.
    auto advanceFrom = [&](std::size_t from, double next) {
      if (from > i) {
        switchAt = from;
        switchTo = next;
        return;
      }
      advance(next);
      for (std::size_t j = from; j <= i; ++j) f.leg[j] = next;
      legFrom = from;
      if (from < i) i = from;
    };
    auto advanceFromClosest = [&](double next) {
      if (closest > kRoundingDistM) return advance(next);
      advanceFrom(closestAt, next);
    };
    // Rounded a mark (close and turned away, or receded): the next leg starts where the boat passed it. One that
    // turned away short of passing it has yet to round it; without a crossing in its fixes, as before.
    auto advancePast = [&](const std::string& mark, double next, bool turned) {
      const std::string& before = state == 1.5 ? d.top : state == 2 ? (hasOffset ? d.offset : d.top) : top3;
      const std::string& a = state == 1 ? d.rc : state == 3 ? d.leftGate : before;
      const std::string& b = state == 1 ? d.pin : state == 3 ? d.rightGate : before;
      const auto markAt = [&](double when) -> std::optional<geo::LatLon> {
        const auto m = at(mark, when);
        if (!m) return std::nullopt;
        return ll(*m);
      };
      const MarkPass pass = markPass(f, markAt, legOrigin(a, b, legFrom), legFrom, i, closest + kRoundingDistM);
      if (pass.at) return advanceFrom(*pass.at, next);
      if (turned && pass.shortOf) return;
      if (turned) advance(next);
      else advanceFromClosest(next);
    };
    double dist = 0;
    bool away = false;
    if (state == 0) {
      if (t.isOCS && ts < t.ocsClearTs) continue;
      advance(1);
      f.leg[i] = 1;
    } else if (state == 1 || state == 3) {
      const std::string& mark = state == 1 ? d.top : top3;
      if (!measure(mark, dist, away)) continue;
      const double next = state == 1 ? (hasOffset ? 1.5 : hasGate ? 2 : 4) : (!off3.empty() ? 3.5 : 4);
      const bool turned = dist <= kRoundingDistM && away;
      if ((turned || (dist > closest + kRecedeTopM && closest < kNearTopM)) && !comesBack(mark, mark, i))
        advancePast(mark, next, turned);
    } else if (state == 1.5) {
      if (!measure(d.offset, dist, away)) continue;
      // Gone by before receding: a boat seen near the mark and next far past it crossed a gap in its fixes, and
      // that leg was not measured.
      if (dist > kGoneByM && away) {
        t.unmeasuredLegs.push_back({1, gap, ts, jsRound(dist)});
        advance(2);
      } else if (dist > closest + kRecedeM && closest < kNearM && !comesBack(d.offset, d.offset, i)) {
        advancePast(d.offset, 2, false);
      }
    } else if (state == 2) {
      const auto l = at(d.leftGate, ts), r = at(d.rightGate, ts);
      if (!l && !r) continue;
      dist = near(d.leftGate, d.rightGate, i).dist;
      if (dist < closest) {
        closest = dist;
        closestAt = i;
      }
      bool crossed = false;
      if (l && r) {
        const int side = sign(geo::sideOfLine(ll(*l), ll(*r), p));
        if (!leg2Started) {
          leg2Started = true;
          t.leg2StartSide = side;
        } else if (side != 0 && side != *t.leg2StartSide && dist < kLineProximityM) {
          // Through the gate between its marks; across the line's extension the boat has yet to pass it.
          crossed = side != gateSide && betweenEnds(i, ll(*l), ll(*r));
        }
        if (side != 0) gateSide = side;
      }
      if (crossed) {
        advance(3);
      } else if (dist > closest + kRecedeM && closest < kNearM && !comesBack(d.leftGate, d.rightGate, i)) {
        // A single leeward mark is passed as any other mark.
        if (d.leftGate == d.rightGate || !l || !r) advancePast(l ? d.leftGate : d.rightGate, 3, false);
        else advanceFromClosest(3);
      }
    } else if (state == 3.5) {
      if (!measure(off3, dist, away)) continue;
      if (dist > kGoneByM && away) {
        t.unmeasuredLegs.push_back({3, gap, ts, jsRound(dist)});
        advance(4);
      } else {
        const bool turned = dist <= kRoundingDistM && away;
        if ((turned || (dist > closest + kRecedeM && closest < kNearM)) && !comesBack(off3, off3, i))
          advancePast(off3, 4, turned);
      }
    }
  }
}

}  // namespace

void trackLegs(BuildContext& ctx) {
  const CourseDevices d = findCourseDevices(ctx);
  ctx.out.leftGateSn = d.leftGate;
  ctx.out.rightGateSn = d.rightGate;
  ctx.ladderRc = d.rc;
  ctx.ladderPin = d.pin;
  chooseFinishLine(ctx, d);
  for (auto& t : ctx.out.tracks)
    if (!t.isMark) climb(ctx, t, d);
}

}  // namespace selvane::playback::detail
