// The ordered course walk of the race build: when a course letter is known (or the course has a reaching mark or an
// outer-loop gate), the marks' positions by role become an ordered course and every boat is walked along it.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/angles.h"
#include "engine/course/course_walk.h"
#include "engine/course/roles.h"
#include "engine/playback/build_context.h"
#include "engine/playback/js_text.h"
#include "engine/playback/mark_pass.h"

namespace selvane::playback::detail {

namespace {

// A mark that sits this far from where it was listed when the fleet rounded it is worth saying so (metres).
constexpr double kMarkMovedNoteM = 25;
// The leg to the finish of a course the fleet sailed takes at most this many times the same leg a lap earlier.
constexpr double kSameLegFactor = 1.5;
// A run to a leeward finish strays from the straight line to it by at most this fraction of the line's length.
constexpr double kRunWidthFactor = 0.45;

std::string manualKeyFor(std::string_view role) {
  if (role == "left_gate") return "manual_left";
  if (role == "right_gate") return "manual_right";
  return "manual_" + std::string(role);
}

const MarkPosOverride* placement(const BuildContext& ctx, const std::string& key) {
  for (const auto& o : ctx.out.markPosOverrides)
    if (o.key == key && std::isfinite(o.lat) && std::isfinite(o.lon)) return &o;
  return nullptr;
}

// The position of one track for the walk: placed by hand, else at the gun, else its first fix.
course::RolePosition positionOf(const BuildContext& ctx, const Track& t) {
  course::RolePosition p;
  p.sn = t.id;
  const MarkPosOverride* o = placement(ctx, t.id);
  if (!o) o = placement(ctx, t.sailNum);
  if (o) {
    p.lat = o->lat;
    p.lon = o->lon;
    return p;
  }
  if (auto at = ctx.lookup.at(t.id, ctx.gun, true)) {
    p.lat = at->lat;
    p.lon = at->lon;
  } else if (t.fixes.size() > 0) {
    p.lat = t.fixes.lat[0];
    p.lon = t.fixes.lon[0];
  }
  p.track = course::TrackColumns{t.fixes.ts, t.fixes.lat, t.fixes.lon};
  return p;
}

// The boat's fixes from the gun on, as the walk takes them.
course::FixColumns racingFixes(const BuildContext& ctx, const Track& t) {
  const auto& f = t.fixes;
  const std::size_t from =
      static_cast<std::size_t>(std::lower_bound(f.ts.begin(), f.ts.end(), ctx.gun) - f.ts.begin());
  const std::size_t n = std::isnan(ctx.gun) ? f.size() : f.size() - from;
  const std::size_t at = std::isnan(ctx.gun) ? 0 : from;
  return {std::span<const double>(f.ts).subspan(at, n), std::span<const double>(f.lat).subspan(at, n),
          std::span<const double>(f.lon).subspan(at, n), std::span<const double>(f.cog).subspan(at, n),
          std::span<const double>(f.sog).subspan(at, n)};
}

// A boat's distance from each mark of the course at its fixes, measured once however often the walk looks back and
// ahead over the same fixes for a mark.
class MarkDistances {
 public:
  MarkDistances(const Fixes& f, FixCos cos, std::span<const course::CourseMark> marks)
      : f_(f), cos_(cos), marks_(marks), spans_(marks.size()) {}

  // Mark `index` at fix j (one of the boat's): where it was and the boat's distance from it (NaN where it has no
  // position).
  MarkNear at(std::size_t index, std::size_t j) {
    return spans_[index].at(j, [&](std::size_t x) {
      MarkNear n;
      if (auto m = course::markPositionAt(marks_[index], f_.ts[x]))
        n = {geo::distanceMetersCos(f_.lat[x], f_.lon[x], m->lat, m->lon, cos_(x), markCos_(m->lat)),
             {m->lat, m->lon}};
      return n;
    });
  }

 private:
  const Fixes& f_;
  FixCos cos_;
  std::span<const course::CourseMark> marks_;
  std::vector<NearSpan> spans_;
  LatitudeCos markCos_;
};

// The walk of marks from `mark0` on over the fixes from `fix0` on, given the distances measured for the boat.
class WalkDistances final : public course::MarkDistanceSource {
 public:
  WalkDistances(MarkDistances& near, std::size_t mark0, std::size_t fix0) : near_(near), mark0_(mark0), fix0_(fix0) {}
  MarkNear at(std::size_t mark, std::size_t i) override { return near_.at(mark0_ + mark, fix0_ + i); }

 private:
  MarkDistances& near_;
  std::size_t mark0_, fix0_;
};

// The boat's closest approach to mark `index` over fixes `from` to `to` (infinity where the mark has no position).
double closestTo(const Fixes& f, MarkDistances& near, std::size_t index, std::size_t from, std::size_t to) {
  double closest = kInf;
  for (std::size_t j = from; j <= to && j < f.size(); ++j)
    if (const MarkNear n = near.at(index, j); !std::isnan(n.mark.lat)) closest = std::min(closest, n.dist);
  return closest;
}

// Where the boat passed the mark it was seen rounding at fix `seen`, having started the leg at fix `from` and come
// within `closest` of the mark since the walk looked at it for this mark (see walkAlong): the first fix past a gate's
// line between its ends, or past the line from a mark square to the leg (see markPass), and when it passed. No fix
// when the fixes show no such crossing. Near the mark is near where the boat went round it: a boat that passed close below it short of its
// line before sailing on and going round wide is measured by its closest approach since it was looked at again.
MarkPass passOf(const BuildContext& ctx, const Fixes& f, std::span<const course::CourseMark> marks, MarkDistances& near,
                std::size_t index, std::size_t from, double closest, std::size_t seen) {
  const course::CourseMark& mark = marks[index];
  const double reach = closest + course::ROUNDING_DEFAULTS.roundingDistM;
  if (mark.ends.size() > 1) {
    const auto endsAt = [&](double ts) -> std::optional<std::pair<geo::LatLon, geo::LatLon>> {
      const auto end = [&](const course::MarkEnd& e) -> geo::LatLon {
        if (!e.lookup) return {e.lat, e.lon};
        const course::TimedFix& x = e.lookup->at(ts);
        return {x.lat, x.lon};
      };
      const geo::LatLon a = end(mark.ends[0]), b = end(mark.ends[1]);
      if (!std::isfinite(a.lat) || !std::isfinite(b.lat)) return std::nullopt;
      return std::pair{a, b};
    };
    // Gone round one end from outside the gate: passed where it came nearest that end.
    if (MarkPass through = gatePass(f, endsAt, from, seen, reach); through.at) return through;
    return gateEndClosest(f, endsAt, from, seen, reach);
  }
  const double legStart = f.ts[from];
  geo::LatLon origin{f.lat[from], f.lon[from]};
  if (index > 0) {
    if (auto p = course::markPositionAt(marks[index - 1], legStart)) origin = *p;
  } else if (auto a = ctx.lookup.at(ctx.ladderRc, ctx.gun, true), b = ctx.lookup.at(ctx.ladderPin, ctx.gun, true);
             a && b) {
    origin = {(a->lat + b->lat) / 2, (a->lon + b->lon) / 2};
  }
  return markPass(f, [&](std::size_t j) { return near.at(index, j); }, origin, from, seen, reach);
}

// Where the boat, seen rounding a single mark at fix `seen` having come within `closest` of it, comes back to it
// before it is clear of it (see comesBack); nothing when it does not.
std::optional<std::size_t> comesBackTo(const Fixes& f, MarkDistances& near, std::size_t index,
                                       const course::RoundingOptions& options, double closest, std::size_t seen) {
  return comesBack(f, [&](std::size_t x) { return near.at(index, x); }, seen, closest, options.awayDeg);
}

// Whether the boat was further than the near distance from mark `index` at any fix from `from` to `to`.
bool leftMark(const Fixes& f, MarkDistances& near, std::size_t index, const course::RoundingOptions& options,
              std::size_t from, std::size_t to) {
  for (std::size_t x = from; x <= to && x < f.size(); ++x)
    if (const MarkNear n = near.at(index, x); !std::isnan(n.mark.lat) && n.dist > options.nearDistM) return true;
  return false;
}

bool isWindwardMark(std::string_view role) { return role == "top" || role == "top2" || role == "top3"; }

// Whether the walk, going on from fix `from` (every mark with a position of its own, none looked at short of its line,
// fixes in time order), can still see the last mark rounded at a fix before fix `to` (the first at or after a time).
// The walk goes on from no earlier a time from here on (a leg's pass may lie before the sighting that ended it, but
// never before where that mark's walk began; a sighting is found again by its time, at the first fix at that time),
// and sees a rounding only from distances at fixes between where it went on and the sighting. Over those fixes each
// of its rules needs: within the near distance (close, or approached then receded), or closed to the closed fraction
// of a distance before and then gone by more than the gone-by distance (gone past). A gap may hide a mark gone past.
bool lastMarkBefore(const Fixes& f, MarkDistances& near, std::size_t last, const course::RoundingOptions& o,
                    std::size_t from, std::size_t to) {
  from = static_cast<std::size_t>(std::lower_bound(f.ts.begin(), f.ts.end(), f.ts[from]) - f.ts.begin());
  for (std::size_t x = std::max<std::size_t>(from, 1); x < to; ++x)
    if (f.ts[x] - f.ts[x - 1] > kGapMs) return true;
  double farthest = -kInf, closed = kInf;  // the farthest so far, and the nearest closed in from one before it
  for (std::size_t x = from; x < to; ++x) {
    const double d = near.at(last, x).dist;
    if (!(d >= o.nearDistM && d > o.roundingDistM) || d > closed + o.goneByM) return true;
    farthest = std::max(farthest, d);
    if (d < o.closedFraction * farthest) closed = std::min(closed, d);
  }
  return false;
}

// Walks the boat along the course mark by mark. The walk sees a rounding once the boat has turned away from the mark
// or receded from it; the leg ends where the boat passed the mark, and the walk for the next mark starts there: a
// mark seen late must not hide the next one close by (an offset a few seconds after the top mark). With a time `by`,
// the walk is given up (nothing) once it can no longer see the last mark rounded before then.
std::optional<course::CourseWalk> walkAlong(const BuildContext& ctx, const Track& t,
                                            std::span<const course::CourseMark> marks,
                                            const course::RoundingOptions& options, double by) {
  const Fixes& f = t.fixes;
  const course::FixColumns racing = racingFixes(ctx, t);
  const std::size_t base = f.size() - racing.size();
  const auto indexOf = [&](double ts) {
    return static_cast<std::size_t>(std::lower_bound(f.ts.begin(), f.ts.end(), ts) - f.ts.begin());
  };
  const auto placed = [](const course::CourseMark& m) { return std::isfinite(m.lat) || m.hasPosAt(); };
  MarkDistances near(f, ctx.cosOf(t), marks);
  course::CourseWalk walk;
  std::vector<double> ends;
  std::size_t start = 0, j = 0;  // the fix (in `racing`) and the mark the walk goes on from
  std::optional<std::size_t> legFrom;
  std::optional<course::Rounding> shortOfFirst;  // the first sighting of the mark at `j` short of its line
  // Given up only where the last mark must be walked to in full: every mark listed (none passed over, the last one
  // ends the roundings), and where the fixes left before `by` are few against those after (looking costs as much).
  const bool mayGiveUp = std::isfinite(by) && !marks.empty() &&
                         std::all_of(marks.begin(), marks.end(), [](const course::CourseMark& m) {
                           return std::isfinite(m.lat) && std::isfinite(m.lon);
                         });
  const std::size_t byAt = mayGiveUp ? indexOf(by) : f.size();
  while (j < marks.size() && start < racing.size()) {
    if (mayGiveUp && !shortOfFirst && (base + start >= byAt || 4 * (byAt - base - start) <= f.size() - byAt) &&
        !lastMarkBefore(f, near, marks.size() - 1, options, base + start, byAt))
      return std::nullopt;
    // The marks without a position up to the next one that has one are walked with it, and passed over.
    std::size_t k = j;
    while (k + 1 < marks.size() && !placed(marks[k])) ++k;
    const course::FixColumns rest{racing.ts.subspan(start), racing.lat.subspan(start), racing.lon.subspan(start),
                                  racing.cog.subspan(start), racing.sog.subspan(start)};
    WalkDistances walked(near, j, base + start);
    course::CourseWalk part = course::walkCourse(rest, marks.subspan(j, k - j + 1), options, walked);
    if (part.roundings.empty() && !shortOfFirst) {
      walk.reached = j + part.reached;
      break;
    }
    course::Rounding r;
    std::size_t next = 0;
    double passTs = kNaN;  // when the boat passed the mark, where its pass says
    if (!part.roundings.empty()) {
      r = part.roundings.front();
      r.index += j;
      next = indexOf(r.ts);
    }
    // Looked at again after a sighting short of the mark: once the boat has been out of reach of it, the first
    // sighting stands (the one now is the next lap's).
    if (shortOfFirst && !part.roundings.empty() && leftMark(f, near, shortOfFirst->index, options, base + start, next))
      part.roundings.clear();
    // The closest approach since the walk went on (or looked again): the walk goes on from no earlier than the leg's
    // start, and sees the rounding no earlier than where it went on.
    const double closest =
        !part.roundings.empty() && r.witnessed ? closestTo(f, near, r.index, base + start, next) : kInf;
    std::optional<MarkPass> pass;
    if (!part.roundings.empty() && r.witnessed && (legFrom || r.index == 0))
      pass = passOf(ctx, f, marks, near, r.index, legFrom ? *legFrom : base, closest, next);
    // A boat short of a mark's line that comes back to it after it looked rounded (a tack short of it, a foiler's
    // wide tack below it) goes round it later: it is looked at again from where it came back. So does one that crossed
    // the line wide of the mark (it overstood, and comes down to the mark to go round it). Its closest approach is
    // measured since the walk went on from the mark before; after marks passed over, that says nothing of this one.
    const auto wide = [&](std::size_t x) {
      const MarkNear n = near.at(r.index, x);
      return !std::isnan(n.mark.lat) && n.dist > options.roundingDistM;
    };
    if (!part.roundings.empty() && r.index == j && r.witnessed && marks[r.index].ends.size() < 2 &&
        (!pass || pass->shortOf || (pass->at && wide(*pass->at)))) {
      if (const auto back = comesBackTo(f, near, r.index, options, closest, next)) {
        start = *back - base;
        continue;
      }
    }
    if (pass) {
      // Seen short of the windward mark's line and near it, the boat has yet to go round (it passed close below it
      // before going round wide): look again from the next fix. Past an offset or a leeward mark a boat bears away
      // short of its line as a matter of course.
      if (!pass->at && pass->shortOf && next + 1 < f.size() && isWindwardMark(marks[r.index].role) &&
          geo::distanceMeters(r.lat, r.lon, r.markLat, r.markLon) < options.nearDistM) {
        if (!shortOfFirst) shortOfFirst = r;
        start = next + 1 - base;
        continue;
      }
      // Past the line now, the boat went round: this sighting, or its pass, is the rounding.
      if (pass->at) next = *pass->at, passTs = pass->ts;
      if (pass->at || !pass->shortOf) shortOfFirst.reset();
    }
    if (shortOfFirst) {
      r = *shortOfFirst;
      next = indexOf(r.ts);
      passTs = kNaN;
      shortOfFirst.reset();
    }
    ends.push_back(std::isfinite(passTs) ? passTs : f.ts[std::min(next, f.size() - 1)]);
    walk.roundings.push_back(std::move(r));
    j = walk.roundings.back().index + 1;
    legFrom = std::min(next, f.size() - 1);
    // Seen first across a gap in the fixes: the marks the boat sailed past inside that gap (near the straight line
    // between the fixes either side, and behind it at the first fix after) were rounded there, unwitnessed.
    const std::size_t seenAt = indexOf(walk.roundings.back().ts);
    if (seenAt > base && seenAt < f.size() && f.ts[seenAt] - f.ts[seenAt - 1] > kGapMs) {
      const geo::LatLon a{f.lat[seenAt - 1], f.lon[seenAt - 1]}, b{f.lat[seenAt], f.lon[seenAt]};
      const double out = courseOutOfGap(f, seenAt);  // heading away from the marks behind it
      while (j < marks.size()) {
        const auto m = course::markPositionAt(marks[j], f.ts[seenAt]);
        if (!m || geo::distanceToSegmentMeters(*m, a, b) > options.nearDistM || !std::isfinite(out) ||
            core::absAngleDiffDeg(out, geo::bearingDeg(b.lat, b.lon, m->lat, m->lon)) <= options.awayDeg)
          break;
        course::Rounding gone;
        gone.index = j++;
        gone.role = marks[gone.index].role;
        gone.name = marks[gone.index].name;
        gone.ts = f.ts[seenAt];
        gone.lat = b.lat;
        gone.lon = b.lon;
        gone.witnessed = false;
        gone.how = std::string(course::kHowGonePast);
        gone.markLat = m->lat;
        gone.markLon = m->lon;
        walk.roundings.push_back(std::move(gone));
        ends.push_back(f.ts[seenAt]);
        legFrom = std::max(*legFrom, seenAt);
      }
    }
    walk.reached = j;
    start = std::max(start, *legFrom - base);
  }
  std::optional<double> legStart;
  if (std::isfinite(ctx.gun)) legStart = ctx.gun;
  else if (racing.size() > 0) legStart = racing.ts[0];
  walk.legs = course::walkLegs(walk.roundings, ends, walk.reached, marks, legStart);
  return walk;
}

course::CourseWalk walkAlong(const BuildContext& ctx, const Track& t, std::span<const course::CourseMark> marks,
                             const course::RoundingOptions& options) {
  return *walkAlong(ctx, t, marks, options, kNaN);
}

const course::RolePosition* positionFor(const course::PositionsByRole& positions, std::string_view role) {
  for (const auto& e : positions)
    if (e.role == role && std::isfinite(e.position.lat) && std::isfinite(e.position.lon)) return &e.position;
  return nullptr;
}

// The ladder follows two beats. A windward-leeward fleet that went on round the leeward mark and up the beat again
// where the ladder expected its finish sailed three laps: the three-lap course of its marks when most boats the ladder
// finished rounded every mark of it before their finish. The finish line nearer the top mark than the leeward mark
// makes the finish a windward one. Empty when the fleet sailed two laps or the marks say too little. `walks` gets
// each boat's walk of that course, as a course chosen so need not walk them again.
using BoatWalks = std::vector<std::pair<const Track*, course::CourseWalk>>;
std::string threeLapCourse(const BuildContext& ctx, const course::PositionsByRole& positions, BoatWalks& walks) {
  const auto& out = ctx.out;
  const course::RolePosition* top = positionFor(positions, "top");
  const course::RolePosition* left = positionFor(positions, "left_gate");
  const course::RolePosition* right = positionFor(positions, "right_gate");
  const course::RolePosition* gate = left ? left : right;
  if (!top || !gate || !out.frozenFin1 || !out.frozenFin2) return "";
  const double finLat = (out.frozenFin1->lat + out.frozenFin2->lat) / 2;
  const double finLon = (out.frozenFin1->lon + out.frozenFin2->lon) / 2;
  double gateLat = gate->lat, gateLon = gate->lon;
  if (left && right) gateLat = (left->lat + right->lat) / 2, gateLon = (left->lon + right->lon) / 2;
  const bool windward = geo::distanceMeters(finLat, finLon, top->lat, top->lon) <
                        geo::distanceMeters(finLat, finLon, gateLat, gateLon);
  const std::string code = std::string(windward ? "W" : "L") + (positionFor(positions, "offset") ? "A" : "") + "3";
  const auto marks = course::buildCourseMarks(positions, course::courseLetterSequence(code));
  course::RoundingOptions options;
  options.gunTs = ctx.gun;
  // Marks of no role on this course: a fleet that rounds one on its way to the finish sailed another course.
  std::vector<const Track*> others;
  for (const auto& t : out.tracks) {
    if (!t.isMark || t.isRC || t.fixes.size() == 0) continue;
    const std::string& r = t.semanticRole;
    bool known = r == "pin" || r == "rc" || r == "finish_a" || r == "finish_b";
    for (const auto& e : positions) known = known || e.position.sn == t.id;
    if (!known) others.push_back(&t);
  }
  const auto finisher = [](const Track& t) {
    return !t.isMark && !t.isRC && t.fixes.size() > 0 && std::isfinite(t.finishTs);
  };
  const int finished = static_cast<int>(std::count_if(out.tracks.begin(), out.tracks.end(), finisher));
  int sailed = 0, toWalk = finished;
  for (const auto& t : out.tracks) {
    if (!finisher(t)) continue;
    // Walking each boat costs: stop once more than half have sailed the course, or too few are left to make it so.
    if (2 * sailed > finished || 2 * (sailed + toWalk) <= finished) break;
    --toWalk;
    // A boat that cannot round the last mark before its finish did not sail the course: its walk is given up there,
    // and walked again in full should the course be chosen.
    std::optional<course::CourseWalk> walked = walkAlong(ctx, t, marks, options, t.finishTs);
    if (!walked) continue;
    const course::CourseWalk& walk = walks.emplace_back(&t, std::move(*walked)).second;
    if (walk.reached != marks.size() || walk.legs.size() < marks.size() || !(walk.roundings.back().ts < t.finishTs))
      continue;
    // Straight to the finish from the last mark: no longer than the same leg of the lap before (the run to the
    // second gate, or the beat to the second top mark). A fleet that sails on round more marks (a trapezoid's reach
    // and outer gate) takes far longer.
    const std::string_view same = windward ? "top2" : "left_gate";
    std::size_t k = marks.size();
    for (std::size_t j = 0; j < marks.size(); ++j)
      if (marks[j].role == same || (!windward && marks[j].role == "right_gate")) k = j;
    const auto& last = walk.legs[marks.size() - 1];
    if (k < marks.size() && walk.legs[k].end && walk.legs[k].start && last.end) {
      const double before = *walk.legs[k].end - *walk.legs[k].start, toFinish = t.finishTs - *last.end;
      if (toFinish > kSameLegFactor * before) continue;
    }
    bool roundedOther = false;
    for (std::size_t i = 0; i < t.fixes.size() && !roundedOther && last.end; ++i) {
      if (t.fixes.ts[i] < *last.end || t.fixes.ts[i] > t.finishTs) continue;
      for (const Track* m : others)
        if (auto at = ctx.lookup.at(m->id, t.fixes.ts[i], true);
            at && geo::distanceMeters(t.fixes.lat[i], t.fixes.lon[i], at->lat, at->lon) <= options.roundingDistM)
          roundedOther = true;
    }
    if (roundedOther) continue;
    // A run to a leeward finish keeps near the line from the last mark to the finish; a reach out to a wing mark
    // does not.
    if (!windward && last.end) {
      const auto from = course::markPositionAt(marks.back(), *last.end);
      if (!from) continue;
      const geo::LatLon fin{finLat, finLon};
      const double span = geo::distanceMeters(from->lat, from->lon, finLat, finLon);
      double off = 0;
      for (std::size_t i = 0; i < t.fixes.size(); ++i)
        if (t.fixes.ts[i] >= *last.end && t.fixes.ts[i] <= t.finishTs)
          off = std::max(off, geo::distanceToSegmentMeters({t.fixes.lat[i], t.fixes.lon[i]}, *from, fin));
      if (off > kRunWidthFactor * span) continue;
    }
    ++sailed;
  }
  return 2 * sailed > finished ? code : "";
}

using TracksByRole = std::map<std::string, const Track*>;

// With two numbered gates on a course with a reaching mark, the far pair is the outer-loop gate and the near pair the
// leeward gate; whether it split them.
bool splitGates(const BuildContext& ctx, TracksByRole& byRole) {
  if (!ctx.out.hasGateOrdinals || !byRole.count("wing") || byRole.count("mark3p") || byRole.count("mark3s"))
    return false;
  auto ordinal = [&](const std::string& sn) {
    auto it = ctx.gateOrdinal.find(sn);
    return it == ctx.gateOrdinal.end() ? 0 : it->second;
  };
  const Track *p3 = nullptr, *s3 = nullptr, *p4 = nullptr, *s4 = nullptr;
  for (const auto& t : ctx.out.tracks) {
    const int k = ordinal(t.id);
    if (t.semanticRole == "left_gate" && k > 1 && !p3) p3 = &t;
    if (t.semanticRole == "right_gate" && k > 1 && !s3) s3 = &t;
    if (t.semanticRole == "left_gate" && k == 1 && !p4) p4 = &t;
    if (t.semanticRole == "right_gate" && k == 1 && !s4) s4 = &t;
  }
  if (!p3 && !s3) return false;
  if (p3) byRole["mark3p"] = p3;
  if (s3) byRole["mark3s"] = s3;
  if (p4) byRole["left_gate"] = p4;
  if (s4) byRole["right_gate"] = s4;
  return true;
}

// The walk's position of each rounding role: its first track's, else a mark dropped by hand for the role.
course::PositionsByRole positionsByRole(const BuildContext& ctx, const TracksByRole& byRole) {
  course::PositionsByRole positions;
  for (auto role : course::kRoundingRoles) {
    const std::string r(role);
    if (auto it = byRole.find(r); it != byRole.end()) {
      positions.push_back({r, positionOf(ctx, *it->second)});
    } else if (const MarkPosOverride* o = placement(ctx, manualKeyFor(r))) {
      course::RolePosition p;
      p.lat = o->lat;
      p.lon = o->lon;
      p.sn = o->key;
      positions.push_back({r, p});
    }
  }
  return positions;
}

bool hasRole(const course::PositionsByRole& positions, std::string_view role) {
  return std::any_of(positions.begin(), positions.end(), [&](const auto& e) { return e.role == role; });
}

// A trapezoid the fleet sailed with no course chosen: the roles of its marks (the unnamed mark as the reaching mark,
// the gates split) and the sequence walked.
struct FleetTrapezoid {
  std::string code;
  std::vector<std::string> sequence;
  TracksByRole byRole;
};

// Trapezoids of `laps` laps: the inner loop sails windward-leeward laps and the reach and the outer gate at the end
// of the last, the outer loop the reach and the outer gate every lap. Without an offset mark, its roles are left out.
std::vector<std::string> trapezoidSequence(bool outer, int laps, bool offset) {
  static constexpr std::string_view kTops[] = {"top", "top2", "top3"};
  static constexpr std::string_view kOffsets[] = {"offset", "offset2", "offset3"};
  std::vector<std::string> out;
  for (int k = 0; k < laps; ++k) {
    out.emplace_back(kTops[k]);
    if (offset) out.emplace_back(kOffsets[k]);
    if (outer || k + 1 == laps) {
      out.emplace_back("wing");
      out.emplace_back("mark3p");
    } else {
      out.emplace_back("left_gate");
    }
  }
  out.emplace_back(course::kFinishRole);
  return out;
}

// Loaded with no course chosen, the marks name no reaching mark and the two gates are numbered: when the fleet
// rounded a mark of no role, the trapezoid it sailed is the longest of the inner and outer loops of two or three
// laps (that mark as its reaching mark) round which most boats that finished went, every mark before their finish.
// Nothing when no such course fits.
std::optional<FleetTrapezoid> trapezoidSailed(BuildContext& ctx, const TracksByRole& named) {
  const auto& out = ctx.out;
  if (!out.hasGateOrdinals || !named.count("top")) return std::nullopt;
  // Boats that finished: across the finish line by the ladder, else by their "finished" stage (the ladder has no
  // state for the reach and the outer gate, so it does not see an outer-loop fleet finish).
  std::vector<std::pair<const Track*, double>> finished;
  for (const auto& t : out.tracks) {
    const double end = std::isfinite(t.finishTs) ? t.finishTs : t.finishedTs;
    if (!t.isMark && !t.isRC && t.fixes.size() > 0 && std::isfinite(end)) finished.emplace_back(&t, end);
  }
  if (finished.empty()) return std::nullopt;
  course::RoundingOptions options;
  options.gunTs = ctx.gun;
  std::optional<FleetTrapezoid> best;
  std::size_t bestMarks = 0;
  for (const auto& m : out.tracks) {
    if (!m.isMark || m.isRC || m.semanticRole != "unresolved" || m.fixes.size() == 0) continue;
    FleetTrapezoid trial{"", {}, named};
    trial.byRole["wing"] = &m;
    if (!splitGates(ctx, trial.byRole)) continue;
    const course::PositionsByRole positions = positionsByRole(ctx, trial.byRole);
    const bool offset = hasRole(positions, "offset");
    for (const bool outer : {false, true}) {
      for (const int laps : {2, 3}) {
        std::vector<std::string> sequence = trapezoidSequence(outer, laps, offset);
        const auto marks = course::buildCourseMarks(positions, std::span<const std::string>(sequence));
        if (marks.size() + 1 != sequence.size() || marks.size() <= bestMarks) continue;
        std::size_t sailed = 0, toWalk = finished.size();
        for (const auto& [t, end] : finished) {
          // Decided once more than half have sailed it, or too few are left to make it so.
          if (2 * sailed > finished.size() || 2 * (sailed + toWalk) <= finished.size()) break;
          --toWalk;
          const course::CourseWalk walk = walkAlong(ctx, *t, marks, options);
          if (walk.reached == marks.size() && !walk.roundings.empty() && walk.roundings.back().ts < end) ++sailed;
        }
        if (2 * sailed <= finished.size()) continue;
        bestMarks = marks.size();
        trial.code = std::string(outer ? "O" : "I") + (laps == 3 ? "3" : "") + (offset ? "" : " (no offset)");
        trial.sequence = std::move(sequence);
        best = trial;
      }
    }
  }
  return best;
}

}  // namespace

void walkTheCourse(BuildContext& ctx) {
  auto& out = ctx.out;
  TracksByRole byRole;  // first track of each role
  std::map<std::string, course::RolePosition> positions;
  for (auto role : course::kRoundingRoles) {
    const std::string r(role);
    for (const auto& t : out.tracks)
      if (t.semanticRole == r) {
        byRole.emplace(r, &t);
        break;
      }
  }
  // Two numbered gates on a course with a reaching mark: the far pair is the outer-loop gate.
  if (splitGates(ctx, byRole))
    ctx.log("⛳ Two gates: the far pair is the outer-loop gate (Mark 3p/3s), the near pair the leeward gate (Mark "
            "4p/4s). Split automatically by distance from the start line — right-click a mark to override.");
  course::PositionsByRole byRolePositions = positionsByRole(ctx, byRole);
  auto has = [&](const char* role) { return hasRole(byRolePositions, role); };
  const bool letter = ctx.in.courseLetter && !ctx.in.courseLetter->empty();
  const bool trapezoid = has("wing") || has("mark3p") || has("mark3s");
  BoatWalks lapWalks;
  const std::string laps = letter || trapezoid ? "" : threeLapCourse(ctx, byRolePositions, lapWalks);
  const std::optional<FleetTrapezoid> sailed =
      letter || trapezoid || !laps.empty() ? std::nullopt : trapezoidSailed(ctx, byRole);
  if (!letter && !trapezoid && laps.empty() && !sailed) return;
  const std::string code = letter ? *ctx.in.courseLetter
                           : !laps.empty() ? laps
                           : sailed        ? sailed->code
                           : has("top3")   ? "O3"
                           : has("mark5")  ? "OW"
                                           : "I";
  if (!laps.empty())
    ctx.log("🔺 The fleet rounded the leeward mark again instead of finishing: walking three laps (course " + laps +
            ").");
  if (sailed) {
    byRole = sailed->byRole;
    byRolePositions = positionsByRole(ctx, byRole);
    ctx.log("🔺 No course chosen, and the fleet sailed round the unnamed mark sn " + sailed->byRole.at("wing")->id +
            " and the far gate: walking the trapezoid it sailed (course " + code + ", the mark as Mark 2).");
  }
  std::vector<std::string> sequence;
  if (sailed) sequence = sailed->sequence;
  else
    for (auto role : course::courseLetterSequence(code)) sequence.emplace_back(role);
  std::vector<course::CourseMark> marks;
  if (sequence.empty()) {
    ctx.warn("Course \"" + code + "\" is not one the app knows — ignoring it.");
  } else {
    marks = course::buildCourseMarks(byRolePositions, std::span<const std::string>(sequence), true);
  }
  const auto placed = [](const course::CourseMark& m) { return std::isfinite(m.lat); };
  if (std::none_of(marks.begin(), marks.end(), placed)) marks.clear();
  std::string unplaced;
  for (const auto& m : marks)
    if (!placed(m)) unplaced += (unplaced.empty() ? "" : ", ") + m.role;
  if (!unplaced.empty())
    ctx.warn("🧭 Course " + code + ": no position for " + unplaced +
             " — the legs either side of it are shown without times, not as one leg.");
  if (marks.empty())
    ctx.warn("🧭 Course " + code +
             ": none of its marks have a position yet. Right-click the buoys to give them roles, or drop them by "
             "hand.");
  out.courseWalked = true;
  out.courseWalkCourse = marks;

  course::RoundingOptions options;
  options.gunTs = ctx.gun;
  // Three laps walked with every mark placed: the same marks as tried, so the boats tried are walked already.
  if (laps.empty() || marks.empty() || !std::all_of(marks.begin(), marks.end(), placed)) lapWalks.clear();
  std::map<std::size_t, int, std::greater<>> byReached;
  std::vector<std::vector<double>> moved(marks.size());
  int walked = 0;
  for (auto& t : out.tracks) {
    if (t.isMark || t.isRC || t.fixes.size() == 0) continue;
    const auto tried = std::find_if(lapWalks.begin(), lapWalks.end(), [&](const auto& w) { return w.first == &t; });
    t.courseWalk = tried != lapWalks.end() ? std::move(tried->second) : walkAlong(ctx, t, marks, options);
    t.walkLegs.clear();
    for (const auto& l : t.courseWalk->legs)
      t.walkLegs.push_back({l.start.value_or(kNaN), l.end.value_or(kNaN), l.from, l.to, l.witnessed});
    for (const auto& r : t.courseWalk->roundings)
      if (r.markMovedM && r.index < moved.size()) moved[r.index].push_back(*r.markMovedM);
    ++walked;
    ++byReached[t.courseWalk->reached];
  }
  std::string names;
  for (std::size_t i = 0; i < marks.size(); ++i) names += (i ? " → " : "") + marks[i].name;
  ctx.log("🔺 Trapezoid (course " + code + "): " + names);
  std::string summary;
  for (const auto& [reached, count] : byReached) {
    if (!summary.empty()) summary += ", ";
    summary += std::to_string(count) + (count == 1 ? " boat" : " boats") + " reached mark " + std::to_string(reached);
  }
  ctx.log("🔺 Walked " + std::to_string(walked) + " boats — " + summary +
          ". Attached as track.courseWalk; wp.leg is unchanged until the walk is verified against this fleet.");
  std::string movedItems;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (moved[i].empty()) continue;
    std::sort(moved[i].begin(), moved[i].end());
    const double m = moved[i][moved[i].size() / 2];
    if (m >= kMarkMovedNoteM)
      movedItems += (movedItems.empty() ? "" : ", ") + marks[i].name + " " + jsNumber(m) + " m";
  }
  if (!movedItems.empty())
    ctx.log("📍 Marks resolved where they actually were, not where they were at the gun: " + movedItems +
            ". A big number means the buoy was moved, or its tracker was silent across the gun.");
}

}  // namespace selvane::playback::detail
