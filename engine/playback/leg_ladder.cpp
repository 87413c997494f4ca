// Leg tracking: every track that is not a mark climbs a ladder of fixed leg states, each ended by a rounding test
// against one mark (see the table in race_build.h's companion notes below). The finish is a crossing of the finish
// line, chosen from the manual ends, the official course, the gates or the start line, in that order.
//
//   state 0 before the start, 1 to the top mark, 1.5 to the offset mark, 2 to the leeward gate, 3 to the (second) top
//   mark, 3.5 to the (second) offset mark, 4 to the finish, 5 finished.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/geodesy.h"
#include "engine/playback/build_context.h"
#include "engine/playback/js_text.h"

namespace selvane::playback::detail {

namespace {

// A boat this close to a mark and heading away from it has rounded it (metres).
constexpr double kRoundingDistM = 45;
// Heading away: the course over ground differs from the bearing to the mark by more than this (degrees).
constexpr double kAwayDeg = 90;
// A change of side of a line counts as a crossing only this close to the line's segment (metres).
constexpr double kLineProximityM = 300;
// Receding from a closest approach: +10 m after coming within 150 m (marks), +15 m within 300 m (offsets, gates).
constexpr double kRecedeTopM = 10, kNearTopM = 150;
constexpr double kRecedeM = 15, kNearM = 300;
// Further than this and heading away: the rounding fell into a gap in the telemetry.
constexpr double kGoneByM = 500;

int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
geo::LatLon ll(const Position& p) { return {p.lat, p.lon}; }

// A crossing passes between the line's ends when the point halfway between the fixes either side of it lies along the
// line no further than this beyond an end (metres): a boat that sails across the line's extension has not finished.
constexpr double kBetweenEndsM = 10;
// Metres along the line from e1 towards e2 (flat, a line is short).
double alongLineM(geo::LatLon p, geo::LatLon e1, geo::LatLon e2) {
  const double k = std::cos(geo::toRad(e1.lat));
  const double lx = (e2.lon - e1.lon) * k, ly = e2.lat - e1.lat;
  const double len = std::hypot(lx, ly);
  if (len == 0) return 0;
  return ((p.lon - e1.lon) * k * lx + (p.lat - e1.lat) * ly) / len * geo::kMetresPerDegLat;
}
double angleOff(double cog, double bearing) { return std::fabs(std::fmod(cog - bearing + 540.0, 360.0) - 180.0); }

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
  for (const Track* g : gates)
    if (d.rightGate.empty() && (g->semanticRole == "right_gate" || contains(g->sailNum, "Right"))) d.rightGate = g->id;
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

  double state = 0, closest = kInf, prevTs = kNaN;
  std::optional<int> earlierSide;
  std::optional<geo::LatLon> prevP;
  bool leg2Started = false;
  t.tracked = true;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const double ts = f.ts[i];
    const geo::LatLon p{f.lat[i], f.lon[i]};
    f.leg[i] = state;
    if (ts < ctx.gun) continue;
    const double gap = std::isnan(prevTs) ? 0 : jsRound((ts - prevTs) / 1000);
    prevTs = ts;

    if (finishLine) {
      const auto e1 = at(out.activeFinSn1, ts), e2 = at(out.activeFinSn2, ts);
      if (e1 && e2) {
        const int side = sign(geo::sideOfLine(ll(*e2), ll(*e1), p));
        if (earlierSide && side != 0 && *earlierSide != 0 && side != *earlierSide &&
            geo::distanceToSegmentMeters(p, ll(*e1), ll(*e2)) < kLineProximityM) {
          const geo::LatLon mid = prevP ? geo::LatLon{(prevP->lat + p.lat) / 2, (prevP->lon + p.lon) / 2} : p;
          const double along = alongLineM(mid, ll(*e1), ll(*e2));
          const double len = alongLineM(ll(*e2), ll(*e1), ll(*e2));
          t.crossings.push_back({ts, p.lat, p.lon, along >= -kBetweenEndsM && along <= len + kBetweenEndsM});
        }
        if (side != 0) earlierSide = side;
      }
    }
    prevP = p;
    const std::string& stage = out.stages[static_cast<std::size_t>(f.stage[i])];
    if (std::isnan(t.finishingTs)) {
      if (stage == "finishing") t.finishingTs = ts;
    } else if (std::isnan(t.finishedTs) && stage == "finished") {
      t.finishedTs = ts;
    }
    if (frozenEnds && state >= 4) {
      const geo::LatLon f1 = ll(*out.frozenFin1), f2 = ll(*out.frozenFin2);
      const int side = sign(geo::sideOfLine(f2, f1, p));
      if (!t.finishLineSide) {
        t.finishLineSide = side;
      } else if (side != 0 && side != *t.finishLineSide) {
        t.finishLineSide = side;
        if (geo::distanceToSegmentMeters(p, f1, f2) < kLineProximityM) {
          state = 5;
          if (std::isnan(t.finishTs)) {
            t.finishTs = ts;
            t.finishLat = p.lat;
            t.finishLon = p.lon;
          }
          f.leg[i] = 5;
          continue;
        }
      }
    }

    auto measure = [&](const std::string& mark, double& dist, bool& away) -> bool {
      const auto m = at(mark, ts);
      if (!m) return false;
      dist = geo::distanceMeters(p.lat, p.lon, m->lat, m->lon);
      away = angleOff(f.cog[i], geo::bearingDeg(p.lat, p.lon, m->lat, m->lon)) > kAwayDeg;
      if (dist < closest) closest = dist;
      return true;
    };
    auto advance = [&](double next) {
      state = next;
      closest = kInf;
    };
    double dist = 0;
    bool away = false;
    if (state == 0) {
      if (t.isOCS && ts < t.ocsClearTs) continue;
      advance(1);
      f.leg[i] = 1;
    } else if (state == 1) {
      if (!measure(d.top, dist, away)) continue;
      if ((dist <= kRoundingDistM && away) || (dist > closest + kRecedeTopM && closest < kNearTopM))
        advance(hasOffset ? 1.5 : hasGate ? 2 : 4);
    } else if (state == 1.5) {
      if (!measure(d.offset, dist, away)) continue;
      // Gone by before receding: a boat seen near the mark and next far past it crossed a gap in its fixes, and
      // that leg was not measured.
      if (dist > kGoneByM && away) {
        t.unmeasuredLegs.push_back({1, gap, ts, jsRound(dist)});
        advance(2);
      } else if (dist > closest + kRecedeM && closest < kNearM) {
        advance(2);
      }
    } else if (state == 2) {
      const auto l = at(d.leftGate, ts), r = at(d.rightGate, ts);
      if (!l && !r) continue;
      dist = kInf;
      if (l) dist = std::min(dist, geo::distanceMeters(p.lat, p.lon, l->lat, l->lon));
      if (r) dist = std::min(dist, geo::distanceMeters(p.lat, p.lon, r->lat, r->lon));
      if (dist < closest) closest = dist;
      bool passed = dist > closest + kRecedeM && closest < kNearM;
      if (l && r) {
        const int side = sign(geo::sideOfLine(ll(*l), ll(*r), p));
        if (!leg2Started) {
          leg2Started = true;
          t.leg2StartSide = side;
        } else if (side != 0 && side != *t.leg2StartSide && dist < kLineProximityM) {
          passed = true;
        }
      }
      if (passed) advance(3);
    } else if (state == 3) {
      if (!measure(top3, dist, away)) continue;
      if ((dist <= kRoundingDistM && away) || (dist > closest + kRecedeTopM && closest < kNearTopM))
        advance(!off3.empty() ? 3.5 : 4);
    } else if (state == 3.5) {
      if (!measure(off3, dist, away)) continue;
      if (dist > kGoneByM && away) {
        t.unmeasuredLegs.push_back({3, gap, ts, jsRound(dist)});
        advance(4);
      } else if ((dist <= kRoundingDistM && away) || (dist > closest + kRecedeM && closest < kNearM)) {
        advance(4);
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
