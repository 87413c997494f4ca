// Bindings of engine/course. Fixes cross as typed arrays; results come back as plain objects with the page's field
// names. A course built here stays here as a CourseMarks handle, so the marks' positions over time (tracked gate ends)
// are never copied to the page; web/engine/course.ts owns the handle's lifetime.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>
#include <vector>

#include "engine/core/angles.h"
#include "engine/course/course_walk.h"
#include "engine/course/legs.h"
#include "engine/course/roles.h"
#include "engine/course/screens.h"
#include "engine/course/zones.h"
#include "engine/wasm/values.h"
#include "engine/wasm/walk_value.h"
#include "engine/wasm/zone_scan_value.h"

namespace selvane::course {
namespace {

using emscripten::val;
using selvane::wasm::record;

using wasm::NumberField;
using wasm::numberOr;
using wasm::numberRecord;
using wasm::numbers;
using wasm::optionalNumber;
using wasm::present;
using wasm::readNumbers;
using wasm::textOr;

// A course of marks with their positions over time; the page holds it as an opaque handle.
class CourseMarks {
 public:
  CourseMarks() = default;
  explicit CourseMarks(std::vector<CourseMark> marks) : marks_(std::move(marks)) {}

  // Signed, so the index checks below can compare it with an int that may be negative.
  int size() const { return static_cast<int>(marks_.size()); }

  // Describes one mark as a plain object, or null for an index outside the course. hasPosAt tells
  // the page whether the mark carries positions over time, without sending them.
  val mark(int i) const {
    if (i < 0 || i >= size()) return val::null();
    const CourseMark& m = marks_[i];
    val o = record("role", m.role, "lat", m.lat, "lon", m.lon, "name", m.name, "hasPosAt", m.hasPosAt());
    return o;
  }

  // Null has two meanings here: the index is outside the course, or the mark has no position at
  // time t.
  val positionAt(int i, double t) const {
    if (i < 0 || i >= size()) return val::null();
    const auto p = marks_[i].posAt(t);
    if (!p) return val::null();
    return wasm::latLon(p->lat, p->lon);
  }

  // For composeCourse only, and not bound to the page. The reference is good only while the handle
  // lives, so a caller copies the marks it wants to keep.
  const std::vector<CourseMark>& marks() const { return marks_; }

 private:
  // Filled at construction and not changed by any method, so an index the page holds keeps naming
  // the same mark.
  std::vector<CourseMark> marks_;
};

// positions: [{role, lat, lon, sn, ts, tlat, tlon}] where the t-columns are the device's fixes or null.
CourseMarks buildCourseMarksBinding(const val& positions, const val& sequence) {
  const auto n = positions["length"].as<unsigned>();
  // Keep the columns alive while the course is built; the marks copy what they need.
  std::vector<std::vector<double>> columns;
  // Each position adds three columns or none, so n * 3 is the most there can be: 4 positions need
  // at most 12. The outer vector therefore never reallocates while the entries refer to its
  // columns.
  columns.reserve(n * 3);
  PositionsByRole byRole;
  for (unsigned i = 0; i < n; ++i) {
    const val p = positions[i];
    RolePositionEntry e;
    e.role = p["role"].as<std::string>();
    e.position.lat = numberOr(p, "lat", kNaN);
    e.position.lon = numberOr(p, "lon", kNaN);
    e.position.sn = textOr(p, "sn");
    // ts alone decides whether there is a track; when it is present, tlat and tlon are read
    // without a check of their own.
    if (present(p["ts"])) {
      columns.push_back(numbers(p["ts"]));
      columns.push_back(numbers(p["tlat"]));
      columns.push_back(numbers(p["tlon"]));
      // Counted from the end because positions without fixes add no columns. The first tracked
      // position finds k = 3 and takes columns 0 to 2, the next finds k = 6 and takes 3 to 5,
      // however many untracked ones lie between.
      const std::size_t k = columns.size();
      e.position.track = TrackColumns{columns[k - 3], columns[k - 2], columns[k - 1]};
    }
    byRole.push_back(std::move(e));
  }
  const auto seq = emscripten::vecFromJSArray<std::string>(sequence);
  // The span only looks at seq, so seq has to stay a named local until the course is built.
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
    if (present(handle)) {
      // Borrowed from the page's handle. The mark is copied out of it below, so the edits that
      // follow don't reach the stored course.
      const CourseMarks& c = handle.as<const CourseMarks&>();
      // A missing, negative or NaN index becomes -1, and the comparison comes before the cast, so
      // NaN is never converted to int. With -1, or an index past the end, the entry is treated as
      // a plain mark.
      const int idx = numberOr(e, "index", -1) >= 0 ? static_cast<int>(numberOr(e, "index", -1)) : -1;
      if (idx >= 0 && idx < c.size()) m = c.marks()[idx];
    }
    // These four assignments must follow the copy, which would otherwise overwrite the page's
    // edits with the built course's values. What survives from the handle is the rest of the mark,
    // such as its positions over time.
    m.role = textOr(e, "role");
    m.lat = numberOr(e, "lat", kNaN);
    m.lon = numberOr(e, "lon", kNaN);
    m.name = textOr(e, "name");
    out.push_back(std::move(m));
  }
  return out;
}

// The tunable options by the names the page uses; the defaults the page checks its copies against are these.
constexpr NumberField<RoundingOptions> kRoundingFields[] = {
    {"roundingDistM", &RoundingOptions::roundingDistM}, {"awayDeg", &RoundingOptions::awayDeg},
    {"nearDistM", &RoundingOptions::nearDistM},         {"recedeM", &RoundingOptions::recedeM},
    {"goneByM", &RoundingOptions::goneByM},             {"closedFraction", &RoundingOptions::closedFraction},
    {"minSogKn", &RoundingOptions::minSogKn},
};
// Each of these tables serves twice: to read the page's options and to publish the defaults. An
// option missing from its table can be neither set by the page nor checked.
constexpr NumberField<ScreenOptions> kScreenFields[] = {
    {"scaleFraction", &ScreenOptions::scaleFraction},
    {"floorM", &ScreenOptions::floorM},
    {"minBoats", &ScreenOptions::minBoats},
};
constexpr NumberField<ZoneScanOptions> kZoneScanFields[] = {
    {"windowSec", &ZoneScanOptions::windowSec},
    {"minTurnDeg", &ZoneScanOptions::minTurnDeg},
    {"minSogKn", &ZoneScanOptions::minSogKn},
    {"separationSec", &ZoneScanOptions::separationSec},
    {"clusterFraction", &ZoneScanOptions::clusterFraction},
    {"clusterFloorM", &ZoneScanOptions::clusterFloorM},
    {"fleetFraction", &ZoneScanOptions::fleetFraction},
    {"minBoatsForZone", &ZoneScanOptions::minBoatsForZone},
    {"visitGapFraction", &ZoneScanOptions::visitGapFraction},
    {"visitGapFloorSec", &ZoneScanOptions::visitGapFloorSec},
};

// Starts from the engine's defaults and replaces what the page supplies; with no options object
// the defaults stand, gunTs included. Since gunTs is not in the field table, it doesn't appear
// among the published defaults either.
RoundingOptions roundingOptions(const val& o) {
  RoundingOptions r;
  if (!present(o)) return r;
  readNumbers(o, r, kRoundingFields);
  // The gun is the race's, not a tunable with a default.
  r.gunTs = numberOr(o, "gunTs", r.gunTs);
  return r;
}

// Joins the composed course with one boat's fixes and walks it. The five vectors are named locals
// because FixColumns is a view of them and has to stay valid until the walk is done.
val walkCourseBinding(const val& entries, const val& ts, const val& lat, const val& lon, const val& cog,
                      const val& sog, const val& options) {
  const auto course = composeCourse(entries);
  const auto vts = numbers(ts), vlat = numbers(lat), vlon = numbers(lon), vcog = numbers(cog), vsog = numbers(sog);
  const FixColumns fixes{vts, vlat, vlon, vcog, vsog};
  return wasm::walkValue(walkCourse(fixes, course, roundingOptions(options)));
}

// Lists the role table as an array, in the table's order.
val markRolesBinding() {
  val out = val::array();
  for (const auto& r : MARK_ROLES) {
    val o = record(
        "role", std::string(r.role),
        "number", std::string(r.number),
        "name", std::string(r.name),
        "kind", std::string(r.kind));
    out.call<void>("push", o);
  }
  return out;
}

// Turns the table into an object from letter to its array of roles, keeping the order of each
// sequence.
val courseLettersBinding() {
  val out = val::object();
  for (const auto& l : COURSE_LETTERS) {
    val seq = val::array();
    for (auto role : l.sequence) seq.call<void>("push", std::string(role));
    out.set(std::string(l.letter), seq);
  }
  return out;
}

// Holds single links, not resolved chains: with A to B and B to C in the table, the page gets both
// entries and has to follow them itself.
val roleFallbackBinding() {
  val out = val::object();
  for (const auto& link : ROLE_FALLBACK) out.set(std::string(link.from), std::string(link.to));
  return out;
}

std::string markRoleLabelBinding(const std::string& role) { return markRoleLabel(role); }
std::string courseMarkNameBinding(const std::string& role) { return courseMarkName(role); }


// --- Legs ---


// tracks: [{isMark, isRC, hasWaypoints, leg}] with leg a Float64Array of the fixes' leg states.
val countLegsBinding(const val& tracks) {
  // Both vectors get their final size before the loop because each input's leg column refers to
  // the vector at the same index in legs. Growing legs afterwards could leave those references
  // pointing at moved storage.
  const auto n = tracks["length"].as<unsigned>();
  std::vector<std::vector<double>> legs(n);
  std::vector<LegTrack> input(n);
  for (unsigned i = 0; i < n; ++i) {
    const val t = tracks[i];
    legs[i] = numbers(t["leg"]);
    input[i].isMark = t["isMark"].as<bool>();
    input[i].isRC = t["isRC"].as<bool>();
    input[i].hasWaypoints = t["hasWaypoints"].as<bool>();
    input[i].leg = legs[i];
  }
  const LegCount c = countLegs(input);
  val o = record(
      "legs", c.legs,
      "sourceLegs", wasm::plainList(c.sourceLegs),
      "fleetSize", c.fleetSize,
      "need", c.need,
      "boatsPerLeg", wasm::plainList(c.boatsPerLeg),
      "assumed", c.assumed,
      "note", c.note);
  return o;
}

std::string legNameBinding(int displayLeg, int lastLeg, double sourceLeg) {
  // The page sends NaN for a leg without a source leg; here it becomes an empty optional.
  return legName(displayLeg, lastLeg, std::isnan(sourceLeg) ? std::nullopt : std::optional<double>(sourceLeg));
}

std::string ordinalBinding(int n) { return ordinal(n); }

// --- Screens ---

// fleet: [{ts, lat, lon, cog, sog}] of Float64Arrays; the columns are copied into `store`.
std::vector<FixColumns> fleetColumns(const val& fleet, std::vector<std::vector<double>>& store) {
  // Lays the fleet out flat, five columns per boat, with column k of boat i at i * 5 + k: the cog
  // (k = 3) of boat 2 is at 13. The results refer to store, so the caller must keep it alive and
  // unchanged for as long as it uses them.
  const auto n = fleet["length"].as<unsigned>();
  // Drops whatever the store held and makes all the slots at once, so that filling them never
  // moves it.
  store.assign(n * 5, {});
  std::vector<FixColumns> out(n);
  // This order has to match the order of the store slots passed to FixColumns below. Every column
  // is a list of doubles, so a mismatch would compile and swap, say, cog with sog.
  const char* keys[] = {"ts", "lat", "lon", "cog", "sog"};
  for (unsigned i = 0; i < n; ++i) {
    const val f = fleet[i];
    for (unsigned k = 0; k < 5; ++k) store[i * 5 + k] = numbers(f[keys[k]]);
    out[i] = FixColumns{store[i * 5], store[i * 5 + 1], store[i * 5 + 2], store[i * 5 + 3], store[i * 5 + 4]};
  }
  return out;
}

std::vector<SavedPosition> savedPositions(const val& positions) {
  const auto n = positions["length"].as<unsigned>();
  std::vector<SavedPosition> out(n);
  for (unsigned i = 0; i < n; ++i) {
    const val p = positions[i];
    out[i].key = p["key"].as<std::string>();
    out[i].lat = numberOr(p, "lat", kNaN);
    out[i].lon = numberOr(p, "lon", kNaN);
    // A role that isn't text leaves the optional empty, which is how a position without a role is
    // told from one with a role.
    if (p["role"].isString()) out[i].role = p["role"].as<std::string>();
  }
  return out;
}

// Screens the saved positions against the fleet's tracks. Kept positions go back as keys only, so
// the page picks its own objects by key; dropped ones carry their role and closest approach as
// well, for reporting.
val screenPositionsBinding(const val& positions, const val& fleet, const val& options) {
  std::vector<std::vector<double>> store;
  const auto cols = fleetColumns(fleet, store);
  ScreenOptions o;
  readNumbers(options, o, kScreenFields);
  const PositionScreen s = screenPositions(savedPositions(positions), cols, o);
  val kept = val::array();
  for (const auto& p : s.kept) kept.call<void>("push", p.key);
  val dropped = val::array();
  for (const auto& d : s.dropped) {
    // An absent role crosses as null, not as an empty text.
    val x = record("key", d.key, "role", d.role ? val(*d.role) : val::null(), "approachM", d.approachM);
    dropped.call<void>("push", x);
  }
  val out = record(
      "keptKeys", kept,
      "dropped", dropped,
      "toleranceM", s.toleranceM,
      "scaleM", s.scaleM,
      "checked", s.checked,
      "why", s.why);
  return out;
}

double fleetExtentBinding(const val& fleet) {
  std::vector<std::vector<double>> store;
  // The columns are a temporary, but the store behind them is a local and outlives the call.
  return fleetExtentMeters(fleetColumns(fleet, store));
}

val medianClosestApproachBinding(double lat, double lon, const val& fleet) {
  std::vector<std::vector<double>> store;
  const auto m = medianClosestApproach(lat, lon, fleetColumns(fleet, store));
  // The median may be absent, so it goes through optionalNumber and not straight out as a double.
  return optionalNumber(m);
}

double largestPositionSpreadBinding(const val& positions) { return largestPositionSpread(savedPositions(positions)); }

// Reads back the dropped entries in the shape checkRolesBinding hands out (sn, role, type,
// allowed), so the page can pass that list on unchanged. A null list counts as empty.
std::vector<DroppedRole> droppedRoles(const val& list) {
  std::vector<DroppedRole> out;
  if (!present(list)) return out;
  const auto n = list["length"].as<unsigned>();
  for (unsigned i = 0; i < n; ++i) {
    const val d = list[i];
    DroppedRole r;
    r.sn = d["sn"].as<std::string>();
    r.role = d["role"].as<std::string>();
    r.type = d["type"].as<std::string>();
    r.allowed = emscripten::vecFromJSArray<std::string>(d["allowed"]);
    out.push_back(std::move(r));
  }
  return out;
}

// roles: [{sn, role}] as text; marks: [{sn: text or null, type: text}].
val checkRolesBinding(const val& roles, const val& marks) {
  // Roles and schema marks are copied into engine types first, then checked together. As with
  // positions, kept roles return as serial numbers alone and dropped ones with their details.
  std::vector<SavedRole> r;
  const auto nr = roles["length"].as<unsigned>();
  for (unsigned i = 0; i < nr; ++i) r.push_back({roles[i]["sn"].as<std::string>(), roles[i]["role"].as<std::string>()});
  std::vector<SchemaMark> m;
  const auto nm = marks["length"].as<unsigned>();
  for (unsigned i = 0; i < nm; ++i) {
    const val x = marks[i];
    SchemaMark s;
    // Only text counts as a serial number; null, or a number not turned into text, leaves the mark
    // without one.
    if (x["sn"].isString()) s.sn = x["sn"].as<std::string>();
    s.achievementType = x["type"].as<std::string>();
    m.push_back(std::move(s));
  }
  const RoleCheck c = checkRolesAgainstSchema(r, m);
  val kept = val::array();
  for (const auto& k : c.kept) kept.call<void>("push", k.sn);
  val dropped = val::array();
  for (const auto& d : c.dropped) {
    val x = record("sn", d.sn, "role", d.role, "type", d.type, "allowed", wasm::plainList(d.allowed));
    dropped.call<void>("push", x);
  }
  val out = record("keptSns", kept, "dropped", dropped, "checked", c.checked, "why", c.why);
  return out;
}

// The page's list is converted back to engine values, so the wording of the message is decided in
// the engine alone.
std::string describeDroppedRolesBinding(const val& dropped) { return describeDroppedRoles(droppedRoles(dropped)); }

// --- Zones ---

ZoneScanOptions zoneOptions(const val& o) {
  // Begins with the engine's defaults; readNumbers then fills in the fields named in the table.
  ZoneScanOptions z;
  readNumbers(o, z, kZoneScanFields);
  return z;
}

val turnToVal(const Turn& t) {
  val o = record("ts", t.ts, "lat", t.lat, "lon", t.lon, "turnDeg", t.turnDeg, "inDeg", t.inDeg, "outDeg", t.outDeg);
  return o;
}

// Rebuilds a zone from the plain object the page kept. Missing coordinates become NaN and so can't
// pass for a real place at 0, 0, while missing counts and measures become 0.
RoundingZone zoneFromVal(const val& v) {
  RoundingZone z;
  z.id = static_cast<int>(numberOr(v, "id", 0));
  z.lat = numberOr(v, "lat", kNaN);
  z.lon = numberOr(v, "lon", kNaN);
  z.boats = static_cast<int>(numberOr(v, "boats", 0));
  z.fleetShare = numberOr(v, "fleetShare", 0);
  z.turns = static_cast<int>(numberOr(v, "turns", 0));
  z.medianTurnDeg = numberOr(v, "medianTurnDeg", 0);
  z.spreadM = numberOr(v, "spreadM", 0);
  z.visits = static_cast<int>(numberOr(v, "visits", 0));
  return z;
}

val detectTurnsBinding(const val& ts, const val& lat, const val& lon, const val& cog, const val& sog,
                       const val& options) {
  // Named copies of the page's arrays, needed for as long as the FixColumns view made from them is
  // in use.
  const auto vts = numbers(ts), vlat = numbers(lat), vlon = numbers(lon), vcog = numbers(cog), vsog = numbers(sog);
  val out = val::array();
  for (const auto& t : detectTurns(FixColumns{vts, vlat, vlon, vcog, vsog}, zoneOptions(options))) {
    out.call<void>("push", turnToVal(t));
  }
  return out;
}

val scanRoundingZonesBinding(const val& fleet, const val& options) {
  std::vector<std::vector<double>> store;
  // The store has to be declared outside this expression, since the scan reads the fleet through
  // it.
  return wasm::zoneScanValue(scanRoundingZones(fleetColumns(fleet, store), zoneOptions(options)));
}

// devices: [{sn, lat, lon} or null]; zones as the scan gave them.
val matchMarksToZonesBinding(const val& devices, const val& zones, double radiusM) {
  std::vector<std::optional<MarkDevice>> d;
  const auto nd = devices["length"].as<unsigned>();
  for (unsigned i = 0; i < nd; ++i) {
    const val x = devices[i];
    if (!present(x)) {
      // A null device still takes a slot, so device i of the page stays at index i in the list
      // given to the matcher.
      d.emplace_back();
      continue;
    }
    d.push_back(MarkDevice{textOr(x, "sn"), numberOr(x, "lat", kNaN),
                           numberOr(x, "lon", kNaN)});
  }
  std::vector<RoundingZone> z;
  const auto nz = zones["length"].as<unsigned>();
  // Zones are added in the page's order because a match names its zone by index.
  for (unsigned i = 0; i < nz; ++i) z.push_back(zoneFromVal(zones[i]));
  val out = val::array();
  for (const auto& m : matchMarksToZones(d, z, radiusM)) {
    val o = record(
        "zoneIndex", m.zoneIndex ? val(static_cast<double>(*m.zoneIndex)) : val::null(),
        "distM", optionalNumber(m.distM),
        "rounded", m.rounded);
    out.call<void>("push", o);
  }
  return out;
}

// The mean is optional: when the engine finds none, the absent value passes through
// optionalNumber.
val circularMeanDegBinding(const val& directions) {
  const auto v = numbers(directions);
  return optionalNumber(circularMeanDeg(v));
}

// The engine's defaults, so the page's copies can be checked against them.
val defaultsBinding() {
  // Uses the same field tables that read the options, so the names checked here are the names
  // accepted there.
  val out = record("ROUNDING_DEFAULTS", numberRecord(ROUNDING_DEFAULTS, kRoundingFields),
                   "SCREEN_DEFAULTS", numberRecord(SCREEN_DEFAULTS, kScreenFields),
                   "ZONE_SCAN_DEFAULTS", numberRecord(ZONE_SCAN_DEFAULTS, kZoneScanFields));
  return out;
}

}  // namespace
}  // namespace selvane::course

EMSCRIPTEN_BINDINGS(selvane_course_walk) {
  using namespace selvane::course;
  // Objects of a bound class live in WebAssembly memory until the page deletes them. No
  // constructor is bound, so the page gets a course only from courseBuildCourseMarks.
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
  // Bound without a wrapper of its own, as is playbackStartTs below; the other functions go
  // through wrappers that convert the values.
  emscripten::function("courseAbsAngleDiff", &selvane::core::absAngleDiffDeg);
  emscripten::function("coursePlaybackStartTs", &playbackStartTs);
  emscripten::function("courseCountLegs", &countLegsBinding);
  emscripten::function("courseLegName", &legNameBinding);
  emscripten::function("courseOrdinal", &ordinalBinding);
  emscripten::function("courseScreenPositions", &screenPositionsBinding);
  emscripten::function("courseFleetExtentMeters", &fleetExtentBinding);
  emscripten::function("courseMedianClosestApproach", &medianClosestApproachBinding);
  emscripten::function("courseLargestPositionSpread", &largestPositionSpreadBinding);
  emscripten::function("courseCheckRolesAgainstSchema", &checkRolesBinding);
  emscripten::function("courseDescribeDroppedRoles", &describeDroppedRolesBinding);
  emscripten::function("courseDetectTurns", &detectTurnsBinding);
  emscripten::function("courseScanRoundingZones", &scanRoundingZonesBinding);
  emscripten::function("courseMatchMarksToZones", &matchMarksToZonesBinding);
  emscripten::function("courseCircularMeanDeg", &circularMeanDegBinding);
  emscripten::function("courseDefaults", &defaultsBinding);
}
