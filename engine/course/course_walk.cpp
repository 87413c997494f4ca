/*
 * Turns the positions known for each role into an ordered list of course marks, then follows one
 * boat's fixes along that list and reports its roundings and legs. buildCourseMarks runs first,
 * and its result can serve many walks. Both walkCourse forms run the same walk and differ only in
 * where the distances to the marks come from; walkLegs then turns the roundings into legs. Marks
 * on one tracked device share a lookup whose const at() remembers where it last looked, so threads
 * must not call it together.
 */
#include "engine/course/course_walk.h"

#include <algorithm>
#include <limits>
#include <map>

#include "engine/core/angles.h"
#include "engine/core/js_number.h"

namespace selvane::course {
namespace {

bool usable(const RolePosition* p) { return p && std::isfinite(p->lat) && std::isfinite(p->lon); }

const RolePosition* findPosition(const PositionsByRole& positions, std::string_view role) {
  for (const auto& e : positions) {
    if (e.role == role) return &e.position;
  }
  return nullptr;
}

// Lives for one build. It keeps a reference to the positions and hands out pointers into them, so
// the list must not change meanwhile; the lookups copy their fixes and can outlive it.
class CourseBuilder {
 public:
  explicit CourseBuilder(const PositionsByRole& positions) : positions_(positions) {}

  // The role's own position, else the first usable one along its fallback chain.
  const RolePosition* resolve(std::string_view role) const {
    const RolePosition* p = findPosition(positions_, role);
    if (usable(p)) return p;
    std::string_view r = role;
    // The step limit ends the search even when fallbacks lead back to a role already tried.
    for (int step = 0; step < kMaxFallbackSteps; ++step) {
      auto next = roleFallback(r);
      if (!next) break;
      r = *next;
      p = findPosition(positions_, r);
      if (usable(p)) return p;
    }
    return nullptr;
  }

  // One lookup per device position, shared by every course mark that stands on it.
  std::shared_ptr<const NearestFixLookup> lookupOf(const RolePosition* p) {
    if (!p->track) return nullptr;
    const auto key = std::make_pair(p->track->ts.data(), p->track->ts.size());
    auto it = lookups_.find(key);
    if (it != lookups_.end()) return it->second;
    std::shared_ptr<const NearestFixLookup> lookup;
    if (auto built = NearestFixLookup::build(p->track->ts, p->track->lat, p->track->lon)) {
      lookup = std::make_shared<const NearestFixLookup>(std::move(*built));
    }
    // A track without a usable fix is stored as null too, so it is not built again for the next
    // role.
    lookups_.emplace(key, lookup);
    return lookup;
  }

  MarkEnd endOf(const RolePosition* p) { return MarkEnd{lookupOf(p), p->lat, p->lon}; }

  void add(std::vector<CourseMark>& out, std::string role, const RolePosition* p, std::string name) {
    CourseMark m{std::move(role), p->lat, p->lon, std::move(name), {}};
    MarkEnd end = endOf(p);
    // A position without a lookup leaves ends empty. posAt then gives nothing and markPositionAt
    // falls back to the listed position.
    if (end.lookup) m.ends.push_back(std::move(end));
    out.push_back(std::move(m));
  }

 private:
  const PositionsByRole& positions_;
  // Keyed by the fixes themselves: one device may stand for several roles.
  std::map<std::pair<const double*, std::size_t>, std::shared_ptr<const NearestFixLookup>> lookups_;
};

template <typename Role>
std::vector<CourseMark> build(const PositionsByRole& positions, std::span<const Role> sequence, bool keepUnplaced) {
  CourseBuilder b(positions);
  std::vector<CourseMark> out;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const std::string_view role = sequence[i];
    if (role == kFinishRole) continue;
    const std::string name = courseMarkName(role);
    if (auto partner = gatePartner(role)) {
      // The extra step makes a gate and the partner right after it one mark. A partner that stands
      // elsewhere in the sequence is not skipped and is handled in its own turn.
      if (i + 1 < sequence.size() && std::string_view(sequence[i + 1]) == *partner) ++i;
      const RolePosition* own = b.resolve(role);
      const RolePosition* other = b.resolve(*partner);
      if (own && other) {
        CourseMark m{std::string(role), (own->lat + other->lat) / 2, (own->lon + other->lon) / 2, name, {}};
        MarkEnd a = b.endOf(own), c = b.endOf(other);
        // Both ends are stored as soon as one of them has a lookup. With that end alone, the mark
        // would sit on it and not at the midpoint.
        if (a.lookup || c.lookup) m.ends = {std::move(a), std::move(c)};
        out.push_back(std::move(m));
      } else if (own) {
        b.add(out, std::string(role), own, name);
      } else if (other) {
        b.add(out, std::string(*partner), other, name);
      } else if (keepUnplaced) {
        out.push_back({std::string(role), kNaN, kNaN, name + std::string(kNoPositionSuffix), {}});
      }
      continue;
    }
    if (const RolePosition* p = b.resolve(role)) b.add(out, std::string(role), p, name);
    else if (keepUnplaced) out.push_back({std::string(role), kNaN, kNaN, name + std::string(kNoPositionSuffix), {}});
  }
  return out;
}

}  // namespace

std::optional<NearestFixLookup> NearestFixLookup::build(std::span<const double> ts, std::span<const double> lat,
                                                        std::span<const double> lon) {
  NearestFixLookup l;
  const std::size_t n = std::min(ts.size(), std::min(lat.size(), lon.size()));
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(ts[i]) && std::isfinite(lat[i]) && std::isfinite(lon[i])) {
      l.fixes_.push_back({ts[i], lat[i], lon[i], i});
    }
  }
  // at() reads the first and last fix without a test, so build must not hand out an empty lookup.
  if (l.fixes_.empty()) return std::nullopt;
  std::stable_sort(l.fixes_.begin(), l.fixes_.end(), [](const TimedFix& a, const TimedFix& b) { return a.ts < b.ts; });
  return l;
}

const TimedFix& NearestFixLookup::at(double t) const {
  // NaN has to be caught here, as it would fail both comparisons; infinity also gives the first
  // fix.
  if (!std::isfinite(t) || t <= fixes_.front().ts) return fixes_.front();
  if (t >= fixes_.back().ts) return fixes_.back();
  // First fix after t; the one before it is at or before t. Looked for a few fixes on from the last one, else searched.
  std::size_t hi = after_;
  for (std::size_t step = 0; step < 4 && hi < fixes_.size() && !(t < fixes_[hi].ts); ++step) ++hi;
  // The remembered place holds only if the fix there is after t and the one before it is not. With
  // fixes at 10, 20, 30 and 40 and index 1 remembered, t = 35 steps to index 3; a later call for
  // 15 fails the last test and is searched for. The test for 0 comes first because hi - 1 would
  // wrap round.
  if (hi == 0 || hi >= fixes_.size() || !(t < fixes_[hi].ts) || t < fixes_[hi - 1].ts) {
    hi = static_cast<std::size_t>(
        std::upper_bound(fixes_.begin(), fixes_.end(), t, [](double v, const TimedFix& f) { return v < f.ts; }) -
        fixes_.begin());
  }
  after_ = hi;
  const TimedFix& after = fixes_[hi];
  const TimedFix& before = fixes_[hi - 1];
  return t - before.ts <= after.ts - t ? before : after;
}

std::optional<geo::LatLon> CourseMark::posAt(double t) const {
  if (ends.empty()) return std::nullopt;
  double sumLat = 0, sumLon = 0;
  for (const auto& e : ends) {
    if (e.lookup) {
      const TimedFix& f = e.lookup->at(t);
      sumLat += f.lat;
      sumLon += f.lon;
    } else {
      // An end without a track stays put, so a gate with one moving end has a midpoint that moves
      // half as far.
      sumLat += e.lat;
      sumLon += e.lon;
    }
  }
  const double n = static_cast<double>(ends.size());
  return geo::LatLon{sumLat / n, sumLon / n};
}

std::optional<geo::LatLon> markPositionAt(const CourseMark& mark, double t) {
  if (auto p = mark.posAt(t); p && std::isfinite(p->lat) && std::isfinite(p->lon)) return p;
  if (std::isfinite(mark.lat) && std::isfinite(mark.lon)) return geo::LatLon{mark.lat, mark.lon};
  return std::nullopt;
}

std::vector<CourseMark> buildCourseMarks(const PositionsByRole& positions, std::span<const std::string_view> sequence,
                                         bool keepUnplaced) {
  return build(positions, sequence, keepUnplaced);
}

std::vector<CourseMark> buildCourseMarks(const PositionsByRole& positions, std::span<const std::string> sequence,
                                         bool keepUnplaced) {
  return build(positions, sequence, keepUnplaced);
}

// The roundings must be in course order, since k moves on only when the next rounding's index
// comes up. With three marks, roundings at 0 and 2 and reached = 3, leg 1 ends at the first
// rounding, leg 2 has no end, leg 3 has no start but ends at the second rounding, and no open leg
// follows.
std::vector<WalkLeg> walkLegs(std::span<const Rounding> roundings, std::span<const double> ends, std::size_t reached,
                              std::span<const CourseMark> course, std::optional<double> legStart) {
  std::vector<WalkLeg> legs;
  const auto nameOf = [](const CourseMark& m) { return m.name.empty() ? m.role : m.name; };
  std::string from = "Start";
  std::size_t k = 0;  // the next rounding
  // Marks passed over after the last rounding are behind the boat too; a boat that rounded nothing has no legs.
  const std::size_t behind = roundings.empty() ? 0 : std::min(reached, course.size());
  for (std::size_t j = 0; j < behind; ++j) {
    const std::string to = nameOf(course[j]);
    const int leg = static_cast<int>(legs.size() + 1);
    if (k < roundings.size() && roundings[k].index == j) {
      const double end = k < ends.size() ? ends[k] : roundings[k].ts;
      legs.push_back({leg, from, to, legStart, end, roundings[k].witnessed});
      legStart = end;
      ++k;
    } else {
      legs.push_back({leg, from, to, legStart, std::nullopt, false});
      legStart.reset();
    }
    from = to;
  }
  if (!roundings.empty() && reached < course.size())
    legs.push_back({static_cast<int>(legs.size() + 1), from, nameOf(course[reached]), legStart, std::nullopt, true});
  return legs;
}

namespace {

// `nearAt(idx, i)`: the MarkNear of course mark idx at fix i.
template <typename NearAt>
CourseWalk walk(const FixColumns& fixes, std::span<const CourseMark> course, const RoundingOptions& o,
                const NearAt& nearAt) {
  CourseWalk walk;
  if (course.empty()) return walk;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // idx, closest and first describe the current mark, and both distances are cleared whenever idx
  // moves on. A distance kept from the old mark would make the new one look already approached.
  std::size_t idx = 0;
  double closest = kInf;
  double first = kNaN;
  // After a mark passed over, where the boat is on the course is not known: the next mark (often the same buoy as the
  // mark before) counts only once the boat has been further from it than nearDistM, that is, has sailed to it.
  bool armed = true;
  const std::size_t n = fixes.size();
  CourseOf courseOf(fixes);

  for (std::size_t i = 0; i < n && idx < course.size(); ++i) {
    // A position that is not finite would measure as 0 m from the mark and look like a rounding.
    if (!fixes.hasPosition(i)) continue;
    // A heading that dropped out is no heading north: the boat's course is the bearing it sailed.
    const double cog = courseOf.at(i);
    // The filter comes after courseOf has seen the fix, so slow fixes still serve as reference
    // points for the boat's course. With a minimum set, a fix of unknown speed counts as 0 and is
    // dropped.
    if (o.minSogKn > 0) {
      const double sog = fixes.sogAt(i);
      if ((std::isnan(sog) ? 0.0 : sog) < o.minSogKn) continue;
    }
    const double ts = fixes.ts[i], lat = fixes.lat[i], lon = fixes.lon[i];
    const CourseMark& mark = course[idx];
    const MarkNear near = nearAt(idx, i);
    // Passing over uses up the fix, so two marks in a row without positions take two fixes.
    if (std::isnan(near.mark.lat)) {
      ++idx;
      closest = kInf;
      first = kNaN;
      armed = false;
      continue;
    }
    const geo::LatLon* pos = &near.mark;
    const double d = near.dist;
    if (!armed) {
      if (d <= o.nearDistM) continue;
      armed = true;
    }
    if (std::isnan(first)) first = d;
    if (d < closest) closest = d;

    std::string_view how;
    // The heading off the mark matters only close to it or once past it: most fixes need no bearing.
    const bool close = d <= o.roundingDistM;
    // With closedFraction 0.5, goneByM 100 and a first distance of 1000 m, a closest approach of
    // 400 m meets the first test, and the second is met beyond 500 m.
    const bool past = closest < o.closedFraction * first && d > closest + o.goneByM;
    if (!std::isnan(cog) && (close || past)) {
      const double off = core::absAngleDiffDeg(cog, geo::bearingDeg(lat, lon, pos->lat, pos->lon));
      // Both conditions can hold at one fix. Close is tested first, as gone past would record the
      // rounding as not witnessed.
      if (close && off > o.awayDeg) {
        how = kHowCloseAndTurningAway;
      } else if (past && off > o.awayDeg) {
        how = kHowGonePast;
      }
    }
    if (how.empty() && d > closest + o.recedeM && closest < o.nearDistM) how = kHowApproachedThenReceded;
    if (how.empty()) continue;

    Rounding r;
    r.index = idx;
    r.role = mark.role;
    r.name = mark.name.empty() ? mark.role : mark.name;
    r.ts = ts;
    r.lat = lat;
    r.lon = lon;
    r.witnessed = how != kHowGonePast;
    r.how = std::string(how);
    r.markLat = pos->lat;
    r.markLon = pos->lon;
    if (std::isfinite(mark.lat)) {
      r.markMovedM = core::jsRound(geo::distanceMeters(mark.lat, mark.lon, pos->lat, pos->lon));
    }
    walk.roundings.push_back(std::move(r));
    // The next mark is tested from the next fix on, so one fix never rounds two marks. armed stays
    // true, because after a rounding the boat's place on the course is known.
    ++idx;
    closest = kInf;
    first = kNaN;
  }
  walk.reached = idx;

  std::optional<double> legStart;
  if (std::isfinite(o.gunTs)) {
    legStart = o.gunTs;
  } else {
    // The first finite time is taken even if the walk left that fix out for want of a position or
    // for low speed.
    for (std::size_t i = 0; i < fixes.ts.size(); ++i) {
      if (std::isfinite(fixes.ts[i])) {
        legStart = fixes.ts[i];
        break;
      }
    }
  }
  std::vector<double> ends;
  for (const auto& r : walk.roundings) ends.push_back(r.ts);
  walk.legs = walkLegs(walk.roundings, ends, walk.reached, course, legStart);
  return walk;
}

}  // namespace

CourseWalk walkCourse(const FixColumns& fixes, std::span<const CourseMark> course, const RoundingOptions& o) {
  return walk(fixes, course, o, [&](std::size_t idx, std::size_t i) {
    MarkNear n;
    if (auto pos = markPositionAt(course[idx], fixes.ts[i]))
      n = {geo::distanceMeters(fixes.lat[i], fixes.lon[i], pos->lat, pos->lon), *pos};
    return n;
  });
}

CourseWalk walkCourse(const FixColumns& fixes, std::span<const CourseMark> course, const RoundingOptions& o,
                      MarkDistanceSource& near) {
  // The walk asks at most once for each fix. Fix and mark numbers never go down between calls, but
  // fixes may be left out.
  return walk(fixes, course, o, [&](std::size_t idx, std::size_t i) { return near.at(idx, i); });
}

}  // namespace selvane::course
