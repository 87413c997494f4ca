// Bindings of engine/course. Fixes cross as typed arrays; results come back as plain objects with the page's field
// names. A course built here stays here as a CourseMarks handle, so the marks' positions over time (tracked gate ends)
// are never copied to the page; web/engine/course.ts owns the handle's lifetime.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>
#include <vector>

#include "engine/course/course_walk.h"
#include "engine/course/roles.h"

namespace selvane::course {
namespace {

using emscripten::val;

std::vector<double> numbers(const val& v) {
  if (v.isNull() || v.isUndefined()) return {};
  return emscripten::convertJSArrayToNumberVector<double>(v);
}

double numberOr(const val& obj, const char* key, double fallback) {
  const val v = obj[key];
  return v.isNumber() ? v.as<double>() : fallback;
}

val optionalNumber(const std::optional<double>& v) { return v ? val(*v) : val::null(); }

// A course of marks with their positions over time; the page holds it as an opaque handle.
class CourseMarks {
 public:
  CourseMarks() = default;
  explicit CourseMarks(std::vector<CourseMark> marks) : marks_(std::move(marks)) {}

  int size() const { return static_cast<int>(marks_.size()); }

  val mark(int i) const {
    if (i < 0 || i >= size()) return val::null();
    const CourseMark& m = marks_[i];
    val o = val::object();
    o.set("role", m.role);
    o.set("lat", m.lat);
    o.set("lon", m.lon);
    o.set("name", m.name);
    o.set("hasPosAt", m.hasPosAt());
    return o;
  }

  val positionAt(int i, double t) const {
    if (i < 0 || i >= size()) return val::null();
    const auto p = marks_[i].posAt(t);
    if (!p) return val::null();
    val o = val::object();
    o.set("lat", p->lat);
    o.set("lon", p->lon);
    return o;
  }

  const std::vector<CourseMark>& marks() const { return marks_; }

 private:
  std::vector<CourseMark> marks_;
};

// positions: [{role, lat, lon, sn, ts, tlat, tlon}] where the t-columns are the device's fixes or null.
CourseMarks buildCourseMarksBinding(const val& positions, const val& sequence) {
  const auto n = positions["length"].as<unsigned>();
  // Keep the columns alive while the course is built; the marks copy what they need.
  std::vector<std::vector<double>> columns;
  columns.reserve(n * 3);
  PositionsByRole byRole;
  for (unsigned i = 0; i < n; ++i) {
    const val p = positions[i];
    RolePositionEntry e;
    e.role = p["role"].as<std::string>();
    e.position.lat = numberOr(p, "lat", kNaN);
    e.position.lon = numberOr(p, "lon", kNaN);
    e.position.sn = p["sn"].isString() ? p["sn"].as<std::string>() : std::string();
    if (!p["ts"].isNull() && !p["ts"].isUndefined()) {
      columns.push_back(numbers(p["ts"]));
      columns.push_back(numbers(p["tlat"]));
      columns.push_back(numbers(p["tlon"]));
      const std::size_t k = columns.size();
      e.position.track = TrackColumns{columns[k - 3], columns[k - 2], columns[k - 1]};
    }
    byRole.push_back(std::move(e));
  }
  const auto seq = emscripten::vecFromJSArray<std::string>(sequence);
  return CourseMarks(buildCourseMarks(byRole, std::span<const std::string>(seq)));
}

// entries: [{handle, index, role, lat, lon, name}]: a mark of a built course keeps its positions over time; a plain
// mark (handle null) stands still. Role, position and name always come from the entry, as the page may have edited them.
std::vector<CourseMark> composeCourse(const val& entries) {
  std::vector<CourseMark> out;
  const auto n = entries["length"].as<unsigned>();
  for (unsigned i = 0; i < n; ++i) {
    const val e = entries[i];
    CourseMark m;
    const val handle = e["handle"];
    if (!handle.isNull() && !handle.isUndefined()) {
      const CourseMarks& c = handle.as<const CourseMarks&>();
      const int idx = numberOr(e, "index", -1) >= 0 ? static_cast<int>(numberOr(e, "index", -1)) : -1;
      if (idx >= 0 && idx < c.size()) m = c.marks()[idx];
    }
    m.role = e["role"].isString() ? e["role"].as<std::string>() : std::string();
    m.lat = numberOr(e, "lat", kNaN);
    m.lon = numberOr(e, "lon", kNaN);
    m.name = e["name"].isString() ? e["name"].as<std::string>() : std::string();
    out.push_back(std::move(m));
  }
  return out;
}

RoundingOptions roundingOptions(const val& o) {
  RoundingOptions r;
  if (o.isNull() || o.isUndefined()) return r;
  r.roundingDistM = numberOr(o, "roundingDistM", r.roundingDistM);
  r.awayDeg = numberOr(o, "awayDeg", r.awayDeg);
  r.nearDistM = numberOr(o, "nearDistM", r.nearDistM);
  r.recedeM = numberOr(o, "recedeM", r.recedeM);
  r.goneByM = numberOr(o, "goneByM", r.goneByM);
  r.closedFraction = numberOr(o, "closedFraction", r.closedFraction);
  r.minSogKn = numberOr(o, "minSogKn", r.minSogKn);
  r.gunTs = numberOr(o, "gunTs", r.gunTs);
  return r;
}

val walkToVal(const CourseWalk& w) {
  val roundings = val::array();
  for (const auto& r : w.roundings) {
    val o = val::object();
    o.set("index", static_cast<double>(r.index));
    o.set("role", r.role);
    o.set("name", r.name);
    o.set("ts", r.ts);
    o.set("lat", r.lat);
    o.set("lon", r.lon);
    o.set("witnessed", r.witnessed);
    o.set("how", r.how);
    o.set("markLat", r.markLat);
    o.set("markLon", r.markLon);
    o.set("markMovedM", optionalNumber(r.markMovedM));
    roundings.call<void>("push", o);
  }
  val legs = val::array();
  for (const auto& l : w.legs) {
    val o = val::object();
    o.set("leg", l.leg);
    o.set("from", l.from);
    o.set("to", l.to);
    o.set("start", optionalNumber(l.start));
    o.set("end", optionalNumber(l.end));
    o.set("witnessed", l.witnessed);
    legs.call<void>("push", o);
  }
  val out = val::object();
  out.set("roundings", roundings);
  out.set("legs", legs);
  out.set("reached", static_cast<double>(w.reached));
  return out;
}

val walkCourseBinding(const val& entries, const val& ts, const val& lat, const val& lon, const val& cog,
                      const val& sog, const val& options) {
  const auto course = composeCourse(entries);
  const auto vts = numbers(ts), vlat = numbers(lat), vlon = numbers(lon), vcog = numbers(cog), vsog = numbers(sog);
  const FixColumns fixes{vts, vlat, vlon, vcog, vsog};
  return walkToVal(walkCourse(fixes, course, roundingOptions(options)));
}

val markRolesBinding() {
  val out = val::array();
  for (const auto& r : MARK_ROLES) {
    val o = val::object();
    o.set("role", std::string(r.role));
    o.set("number", std::string(r.number));
    o.set("name", std::string(r.name));
    o.set("kind", std::string(r.kind));
    out.call<void>("push", o);
  }
  return out;
}

val courseLettersBinding() {
  val out = val::object();
  for (const auto& l : COURSE_LETTERS) {
    val seq = val::array();
    for (auto role : l.sequence) seq.call<void>("push", std::string(role));
    out.set(std::string(l.letter), seq);
  }
  return out;
}

val roleFallbackBinding() {
  val out = val::object();
  for (const auto& link : ROLE_FALLBACK) out.set(std::string(link.from), std::string(link.to));
  return out;
}

std::string markRoleLabelBinding(const std::string& role) { return markRoleLabel(role); }
std::string courseMarkNameBinding(const std::string& role) { return courseMarkName(role); }

}  // namespace
}  // namespace selvane::course

EMSCRIPTEN_BINDINGS(selvane_course_walk) {
  using namespace selvane::course;
  emscripten::class_<CourseMarks>("CourseMarks")
      .function("size", &CourseMarks::size)
      .function("mark", &CourseMarks::mark)
      .function("positionAt", &CourseMarks::positionAt);
  emscripten::function("courseBuildCourseMarks", &buildCourseMarksBinding);
  emscripten::function("courseWalkCourse", &walkCourseBinding);
  emscripten::function("courseMarkRoles", &markRolesBinding);
  emscripten::function("courseLetters", &courseLettersBinding);
  emscripten::function("courseRoleFallback", &roleFallbackBinding);
  emscripten::function("courseMarkRoleLabel", &markRoleLabelBinding);
  emscripten::function("courseMarkName", &courseMarkNameBinding);
  emscripten::function("courseAbsAngleDiff", &absAngleDiff);
  emscripten::function("coursePlaybackStartTs", &playbackStartTs);
}
