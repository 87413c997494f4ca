// The ordered course walk of the race build: when a course letter is known (or the course has a reaching mark or an
// outer-loop gate), the marks' positions by role become an ordered course and every boat is walked along it.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/course/course_walk.h"
#include "engine/course/roles.h"
#include "engine/playback/build_context.h"
#include "engine/playback/js_text.h"
#include "engine/playback/mark_pass.h"

namespace selvane::playback::detail {

namespace {

// A mark that sits this far from where it was listed when the fleet rounded it is worth saying so (metres).
constexpr double kMarkMovedNoteM = 25;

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

// The walk sees a rounding once the boat has turned away from the mark or receded from it; its leg ends where it
// passed the mark (a gate's, where the walk saw it).
void legsFromPasses(const BuildContext& ctx, Track& t, const std::vector<course::CourseMark>& marks) {
  const Fixes& f = t.fixes;
  const auto indexOf = [&](double ts) {
    return static_cast<std::size_t>(std::lower_bound(f.ts.begin(), f.ts.end(), ts) - f.ts.begin());
  };
  const auto& roundings = t.courseWalk->roundings;
  for (std::size_t k = 0; k < roundings.size() && k < t.walkLegs.size(); ++k) {
    const course::Rounding& r = roundings[k];
    if (!r.witnessed || r.index >= marks.size() || marks[r.index].ends.size() > 1) continue;
    const course::CourseMark& mark = marks[r.index];
    const auto markAt = [&](double ts) { return course::markPositionAt(mark, ts); };
    const double legStart = t.walkLegs[k].start;
    const std::size_t from = indexOf(legStart), seen = indexOf(r.ts);
    if (from >= f.size() || seen >= f.size() || from > seen) continue;
    geo::LatLon origin{f.lat[from], f.lon[from]};
    if (r.index > 0) {
      if (auto p = course::markPositionAt(marks[r.index - 1], legStart)) origin = *p;
    } else if (auto a = ctx.lookup.at(ctx.ladderRc, ctx.gun, true), b = ctx.lookup.at(ctx.ladderPin, ctx.gun, true);
               a && b) {
      origin = {(a->lat + b->lat) / 2, (a->lon + b->lon) / 2};
    }
    double closest = kInf;
    for (std::size_t j = from; j <= seen; ++j)
      if (auto m = markAt(f.ts[j])) closest = std::min(closest, geo::distanceMeters(f.lat[j], f.lon[j], m->lat, m->lon));
    const MarkPass pass = markPass(f, markAt, origin, from, seen, closest + course::ROUNDING_DEFAULTS.roundingDistM);
    if (!pass.at) continue;
    const double ts = f.ts[*pass.at];
    t.walkLegs[k].end = ts;
    if (k + 1 < t.walkLegs.size()) t.walkLegs[k + 1].start = ts;
  }
}

}  // namespace

void walkTheCourse(BuildContext& ctx) {
  auto& out = ctx.out;
  std::map<std::string, const Track*> byRole;  // first track of each role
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
  if (out.hasGateOrdinals && byRole.count("wing") && !byRole.count("mark3p") && !byRole.count("mark3s")) {
    auto ordinal = [&](const std::string& sn) {
      auto it = ctx.gateOrdinal.find(sn);
      return it == ctx.gateOrdinal.end() ? 0 : it->second;
    };
    const Track *p3 = nullptr, *s3 = nullptr, *p4 = nullptr, *s4 = nullptr;
    for (const auto& t : out.tracks) {
      const int k = ordinal(t.id);
      if (t.semanticRole == "left_gate" && k > 1 && !p3) p3 = &t;
      if (t.semanticRole == "right_gate" && k > 1 && !s3) s3 = &t;
      if (t.semanticRole == "left_gate" && k == 1 && !p4) p4 = &t;
      if (t.semanticRole == "right_gate" && k == 1 && !s4) s4 = &t;
    }
    if (p3 || s3) {
      if (p3) byRole["mark3p"] = p3;
      if (s3) byRole["mark3s"] = s3;
      if (p4) byRole["left_gate"] = p4;
      if (s4) byRole["right_gate"] = s4;
      ctx.log("⛳ Two gates: the far pair is the outer-loop gate (Mark 3p/3s), the near pair the leeward gate (Mark "
              "4p/4s). Split automatically by distance from the start line — right-click a mark to override.");
    }
  }
  course::PositionsByRole byRolePositions;
  auto has = [&](const char* role) {
    for (const auto& e : byRolePositions)
      if (e.role == role) return true;
    return false;
  };
  for (auto role : course::kRoundingRoles) {
    const std::string r(role);
    if (auto it = byRole.find(r); it != byRole.end()) {
      byRolePositions.push_back({r, positionOf(ctx, *it->second)});
    } else if (const MarkPosOverride* o = placement(ctx, manualKeyFor(r))) {
      course::RolePosition p;
      p.lat = o->lat;
      p.lon = o->lon;
      p.sn = o->key;
      byRolePositions.push_back({r, p});
    }
  }
  const bool letter = ctx.in.courseLetter && !ctx.in.courseLetter->empty();
  if (!letter && !has("wing") && !has("mark3p") && !has("mark3s")) return;
  const std::string code = letter ? *ctx.in.courseLetter : has("top3") ? "O3" : has("mark5") ? "OW" : "I";
  const auto sequence = course::courseLetterSequence(code);
  std::vector<course::CourseMark> marks;
  if (sequence.empty()) {
    ctx.warn("Course \"" + code + "\" is not one the app knows — ignoring it.");
  } else {
    marks = course::buildCourseMarks(byRolePositions, sequence);
  }
  if (marks.empty())
    ctx.warn("🧭 Course " + code +
             ": none of its marks have a position yet. Right-click the buoys to give them roles, or drop them by "
             "hand.");
  out.courseWalked = true;
  out.courseWalkCourse = marks;

  course::RoundingOptions options;
  options.gunTs = ctx.gun;
  std::map<std::size_t, int, std::greater<>> byReached;
  std::vector<std::vector<double>> moved(marks.size());
  int walked = 0;
  for (auto& t : out.tracks) {
    if (t.isMark || t.isRC || t.fixes.size() == 0) continue;
    const auto& f = t.fixes;
    const std::size_t from =
        static_cast<std::size_t>(std::lower_bound(f.ts.begin(), f.ts.end(), ctx.gun) - f.ts.begin());
    const std::size_t n = std::isnan(ctx.gun) ? f.size() : f.size() - from;
    const std::size_t at = std::isnan(ctx.gun) ? 0 : from;
    course::FixColumns cols{std::span<const double>(f.ts).subspan(at, n), std::span<const double>(f.lat).subspan(at, n),
                            std::span<const double>(f.lon).subspan(at, n), std::span<const double>(f.cog).subspan(at, n),
                            std::span<const double>(f.sog).subspan(at, n)};
    t.courseWalk = course::walkCourse(cols, marks, options);
    t.walkLegs.clear();
    for (const auto& l : t.courseWalk->legs)
      t.walkLegs.push_back({l.start.value_or(kNaN), l.end.value_or(kNaN), l.from, l.to, l.witnessed});
    legsFromPasses(ctx, t, marks);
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
