// Bindings of engine/playback: the race build. The rows cross as typed columns (Float64Array per numeric column, an
// Int32Array of codes plus its dictionary per text column); the small records (race, overrides, role map, course
// record) as plain arrays of objects in the key order of the page's maps. Tracks come back with their fixes as fresh
// typed arrays; the effects as a list of small records. web/engine/playback.ts is the only caller.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "engine/playback/race_build.h"
#include "engine/playback/row_feed.h"
#include "engine/wasm/values.h"
#include "engine/wasm/walk_value.h"
#include "engine/wasm/zone_scan_value.h"

namespace selvane::playback {
namespace {

using emscripten::val;
using selvane::wasm::record;

using wasm::optText;
using wasm::present;
using wasm::textOr;
// Uses NaN as the engine's mark for a missing number: a key that is absent or holds something
// other than a number reads as NaN unless the caller names a fallback. num() turns NaN back into
// null on the way out.
double numberOr(const val& o, const char* key, double fallback = kNaN) { return wasm::numberOr(o, key, fallback); }
// Calls f with the elements in index order. A null or undefined list counts as empty, so optional
// lists in the request need no check at the call site.
template <class F>
void each(const val& list, F f) {
  if (!present(list)) return;
  const auto n = list["length"].as<unsigned>();
  for (unsigned i = 0; i < n; ++i) f(list[i]);
}

// The order here is tied to the pointer array in numberColumn: the name at index i selects the
// pointer at index i. A column added or moved in one must be changed in the other; the same holds
// for kTextColumns and textColumn.
constexpr const char* kNumberColumns[] = {"ts", "latitude", "longitude", "sog", "heading", "pitch", "roll", "status"};
constexpr const char* kTextColumns[] = {"sn", "sail_number", "role", "race_stage", "state"};

// Resolves a column name to the member of r that holds it, or to null for a name outside the
// table. The pointer refers into r itself, so it is good for as long as r stays in place.
NumberColumn* numberColumn(RowColumns& r, const std::string& name) {
  NumberColumn* cols[] = {&r.ts, &r.latitude, &r.longitude, &r.sog, &r.heading, &r.pitch, &r.roll, &r.status};
  for (std::size_t i = 0; i < std::size(kNumberColumns); ++i)
    if (name == kNumberColumns[i]) return cols[i];
  return nullptr;
}
TextColumn* textColumn(RowColumns& r, const std::string& name) {
  TextColumn* cols[] = {&r.sn, &r.sail_number, &r.role, &r.race_stage, &r.state};
  for (std::size_t i = 0; i < std::size(kTextColumns); ++i)
    if (name == kTextColumns[i]) return cols[i];
  return nullptr;
}

// A column the page leaves out keeps present false and its values untouched, which the length
// checks in readInput rely on to skip it. A column that is there is copied whole into engine
// memory.
void readNumbers(const val& columns, const char* name, NumberColumn& col) {
  const val v = columns[name];
  if (!present(v)) return;
  col.present = true;
  col.values = emscripten::convertJSArrayToNumberVector<double>(v);
}
// Text travels as a dictionary: codes has one entry per row, and a code is an index into values.
// With values ["a", "b"], the codes [0, 1, 1] stand for a, b, b.
void readText(const val& columns, const char* name, TextColumn& col) {
  const val v = columns[name];
  if (!present(v)) return;
  col.present = true;
  col.codes = emscripten::convertJSArrayToNumberVector<int32_t>(v["codes"]);
  col.values = emscripten::vecFromJSArray<std::string>(v["values"]);
}

// Turns the page's request into engine types. Rows come from one of two sources, a RowFeed filled
// earlier or columns inside the request, and both pass the same length and code checks before the
// build sees them.
RaceBuildInput readInput(const val& req) {
  RaceBuildInput in;
  in.raceIndex = static_cast<int>(numberOr(req, "raceIndex", 0));
  in.eventId = textOr(req, "eventId");
  const val race = req["race"];
  in.race.begin = numberOr(race, "begin");
  in.race.start = numberOr(race, "start");
  in.race.end = numberOr(race, "end");
  // A race without a number text gets the literal word "null", not an empty string.
  in.race.raceNumberText = textOr(race, "raceNumberText", "null");
  const val cols = req["columns"];
  auto& r = in.rows;
  const val feed = req["feed"];
  if (present(feed)) {
    // Fed page by page: the columns are the feed's.
    auto* rows = feed.as<RowFeed*>(emscripten::allow_raw_pointers());
    r = rows->takeColumns();
    in.fed = rows->takeDevices();
    // rowCount can shorten what was fed but not lengthen it: with 1000 rows fed, 800 gives 800 and
    // 1200 gives 1000. A missing rowCount gives 0, so no rows.
    r.rows = std::min(r.rows, static_cast<std::size_t>(numberOr(req, "rowCount", 0)));
  } else {
    r.rows = static_cast<std::size_t>(numberOr(req, "rowCount", 0));
    // The dereference needs no null check because the names come from the very table that the
    // lookup searches.
    for (const char* name : kNumberColumns) readNumbers(cols, name, *numberColumn(r, name));
    for (const char* name : kTextColumns) readText(cols, name, *textColumn(r, name));
  }
  // Columns shorter than the row count would be read past their end: such a request describes no rows.
  for (auto* c : {&r.ts, &r.latitude, &r.longitude, &r.sog, &r.heading, &r.pitch, &r.roll, &r.status})
    if (c->present && c->values.size() < r.rows) r.rows = 0;
  // Text columns need a second check besides length: a code must lie inside the dictionary, so
  // three values allow codes up to 2, and a 3 empties the whole request. The cast keeps the
  // comparison signed, so a negative code is not turned into a huge unsigned number and passes
  // this test.
  for (auto* c : {&r.sn, &r.sail_number, &r.role, &r.race_stage, &r.state}) {
    if (c->present && c->codes.size() < r.rows) r.rows = 0;
    for (auto code : c->codes)
      if (code >= static_cast<int32_t>(c->values.size())) r.rows = 0;
  }
  const val win = req["sessionWindow"];
  // A window that is there but lacks an end keeps its place, with NaN for that end; a null window
  // leaves the optional unset.
  if (present(win)) in.sessionWindow = SessionWindow{numberOr(win, "start"), numberOr(win, "stop")};
  const val schema = req["schemaMarks"];
  in.hasCourse = present(schema) && schema["length"].as<unsigned>() > 0;
  each(schema, [&](const val& m) {
    in.schemaMarks.push_back({textOr(m, "sn"), textOr(m, "achievementType"), numberOr(m, "markIndex")});
  });
  // textOr turns a missing text into an empty string, while optText keeps it apart as an unset
  // optional. The lists below choose between the two field by field, so the build can tell a label
  // that was not given from an empty one.
  each(req["roleMap"], [&](const val& e) { in.roleMap.push_back({textOr(e, "sn"), textOr(e, "role"), optText(e, "sail")}); });
  each(req["markOverrides"], [&](const val& e) {
    in.markOverrides.push_back({textOr(e, "id"), textOr(e, "action"), optText(e, "label")});
  });
  each(req["markPosOverrides"], [&](const val& e) {
    in.markPosOverrides.push_back({textOr(e, "key"), numberOr(e, "lat"), numberOr(e, "lon"), optText(e, "label"),
                                   optText(e, "semanticRole")});
  });
  each(req["manualOverrides"], [&](const val& e) {
    in.manualOverrides.push_back(
        {textOr(e, "key"), optText(e, "sailNum"), optText(e, "semanticRole"), e["deleted"].as<bool>()});
  });
  each(req["frozenCoursePositions"], [&](const val& e) {
    in.frozenCoursePositions.push_back(
        {textOr(e, "key"), numberOr(e, "lat"), numberOr(e, "lon"), textOr(e, "sail"), textOr(e, "sn")});
  });
  in.courseLetter = optText(req, "courseLetter");
  // An absent record leaves in.courseRecord unset, which differs from a record with no positions.
  // A record without a source counts as "auto".
  const val rec = req["courseRecord"];
  if (present(rec)) {
    CourseRecord cr;
    cr.source = textOr(rec, "source", "auto");
    each(rec["positions"], [&](const val& p) {
      cr.positions.push_back({textOr(p, "key"), numberOr(p, "lat"), numberOr(p, "lon"), optText(p, "role"),
                              optText(p, "sail")});
    });
    in.courseRecord = std::move(cr);
  }
  in.overridesFromLegacyKey = req["overridesFromLegacyKey"].as<bool>();
  in.courseFromLegacyKey = req["courseFromLegacyKey"].as<bool>();
  in.deviceSession = req["deviceSession"].as<bool>();
  // Entries that are not numbers are dropped, not replaced, so the result can be shorter than the
  // page's list and positions after a dropped entry move up: [10, null, 30] becomes [10, 30].
  each(req["raceStarts"], [&](const val& v) {
    if (v.isNumber()) in.raceStarts.push_back(v.as<double>());
  });
  return in;
}

val num(double v) { return std::isnan(v) ? val::null() : val(v); }
val position(const std::optional<Position>& p) {
  if (!p) return val::null();
  return wasm::latLon(p->lat, p->lon);
}

// The switch has no default, which lets the compiler warn when a new kind lacks a name; a value
// outside the enumerators falls through to "log".
const char* effectName(EffectKind k) {
  switch (k) {
    case EffectKind::Log: return "log";
    case EffectKind::Warn: return "warn";
    case EffectKind::State: return "state";
    case EffectKind::RemoveRole: return "removeRole";
    case EffectKind::ClearRoleFromAllRaces: return "clearRoleFromAllRaces";
    case EffectKind::SaveRoles: return "saveRoles";
    case EffectKind::SetRole: return "setRole";
    case EffectKind::SetCourse: return "setCourse";
    case EffectKind::TracksReady: return "tracksReady";
  }
  return "log";
}


// Builds the page's form of one track. The tracked, hasResults and hasRank flags are set for any
// track, but the groups of keys behind them exist only when the flag is true, so a reader must
// test the flag first.
val trackValue(const Track& t) {
  val o = record(
      "id", t.id,
      "sailNum", t.sailNum,
      "color", t.color,
      "isMark", t.isMark,
      "isRC", t.isRC,
      "semanticRole", t.semanticRole,
      "markSource", t.markSource ? val(*t.markSource) : val::null(),
      "positionsOnly", t.positionsOnly);
  // The fix columns are copied out, since the build result that owns them is destroyed when
  // buildRaceBinding returns.
  val f = record(
      "ts", wasm::typedCopy(t.fixes.ts),
      "lat", wasm::typedCopy(t.fixes.lat),
      "lon", wasm::typedCopy(t.fixes.lon),
      "cog", wasm::typedCopy(t.fixes.cog),
      "sog", wasm::typedCopy(t.fixes.sog),
      "heel", wasm::typedCopy(t.fixes.heel),
      "trim", wasm::typedCopy(t.fixes.trim),
      "status", wasm::typedCopy(t.fixes.status),
      "leg", wasm::typedCopy(t.fixes.leg),
      "stage", wasm::typedCopy(t.fixes.stage));
  o.set("fixes", f);
  o.set("isOCS", t.isOCS);
  o.set("ocsClearTs", t.ocsClearTs);
  o.set("ocsLastFlaggedTs", num(t.ocsLastFlaggedTs));
  o.set("tracked", t.tracked);
  if (t.tracked) {
    val um = val::array();
    for (const auto& u : t.unmeasuredLegs) {
      val e = record("leg", u.leg, "gapSec", u.gapSec, "atTs", u.atTs, "mBeyond", u.mBeyond);
      um.call<void>("push", e);
    }
    o.set("unmeasuredLegs", um);
    // An unknown side is stored as undefined, whereas the missing finish numbers below become
    // null. The key exists in either case.
    o.set("leg2StartSide", t.leg2StartSide ? val(*t.leg2StartSide) : val::undefined());
    o.set("finishLineSide", t.finishLineSide ? val(*t.finishLineSide) : val::undefined());
    o.set("finishTs", num(t.finishTs));
    o.set("finishLat", num(t.finishLat));
    o.set("finishLon", num(t.finishLon));
    o.set("finishDeltaMeters", num(t.finishDeltaMeters));
    o.set("finishDeltaSeconds", num(t.finishDeltaSeconds));
  }
  // The walk has its own condition, apart from tracked and hasResults; without one the key is left
  // out.
  if (t.courseWalk) o.set("courseWalk", wasm::walkValue(*t.courseWalk));
  o.set("hasResults", t.hasResults);
  if (t.hasResults) {
    val wins = val::array();
    for (const auto& w : t.legWindows) {
      val e = record(
          "leg", w.leg,
          "start", num(w.start),
          "end", num(w.end),
          "fromWalk", w.fromWalk,
          "sourceLeg", num(w.sourceLeg),
          "name", w.name,
          "witnessed", w.witnessed);
      wins.call<void>("push", e);
    }
    o.set("legWindows", wins);
    o.set("legCount", t.legCount);
    // A typed array cannot hold null, so a missing value in these per-leg columns stays NaN,
    // unlike the single numbers that go through num().
    o.set("legDistMeters", wasm::typedCopy(t.legDistMeters));
    o.set("totalDistMeters", t.totalDistMeters);
    o.set("legVmg", wasm::typedCopy(t.legVmg));
    o.set("legMadeGoodMeters", wasm::typedCopy(t.legMadeGoodMeters));
    o.set("overallVmg", t.overallVmg);
    o.set("mVmg", t.mVmg);
    val rows = val::array();
    for (const auto& r : t.legDebrief) {
      val e = record(
          "leg", r.leg,
          "name", r.name,
          "sourceLeg", num(r.sourceLeg),
          "time", r.time,
          "dist", r.dist,
          "vmg", r.vmg,
          "delta", r.delta,
          "witnessed", r.witnessed);
      rows.call<void>("push", e);
    }
    o.set("legDebrief", rows);
    o.set("coveragePct", num(t.coveragePct));
    o.set("longestGapSec", num(t.longestGapSec));
  }
  o.set("hasRank", t.hasRank);
  if (t.hasRank) {
    o.set("isDNF", t.isDNF);
    o.set("finishRank", t.finishRank);
  }
  return o;
}

// The feed's side of a page: its columns marked present (before the first page), its new texts given, room made,
// the cells written through views of the new rows (used at once: a view goes stale when the module's memory grows),
// the rows taken.
void feedColumn(RowFeed& feed, const std::string& name) {
  // The name is looked up in both tables, which share no names, so at most one column is marked.
  // An unknown name changes nothing.
  if (NumberColumn* n = numberColumn(feed.columns(), name)) n->present = true;
  if (TextColumn* t = textColumn(feed.columns(), name)) t->present = true;
}
double feedGrow(RowFeed& feed, double rows) { return static_cast<double>(feed.grow(static_cast<std::size_t>(rows))); }
// Gives the page a writable window on the column from row from to its end. With 1500 values, from
// 1000 gives a view of 500, from 1500 an empty view, and from 1501 null. Null also answers an
// unknown name or a column that was not marked present.
val feedNumbers(RowFeed& feed, const std::string& name, double from) {
  NumberColumn* n = numberColumn(feed.columns(), name);
  const auto at = static_cast<std::size_t>(from);
  if (!n || !n->present || at > n->values.size()) return val::null();
  return val(emscripten::typed_memory_view(n->values.size() - at, n->values.data() + at));
}
// The same window for a text column, over its int32 codes and not its texts; the codes written
// here must match the dictionary of that column, which readInput checks later.
val feedCodes(RowFeed& feed, const std::string& name, double from) {
  TextColumn* t = textColumn(feed.columns(), name);
  const auto at = static_cast<std::size_t>(from);
  if (!t || !t->present || at > t->codes.size()) return val::null();
  return val(emscripten::typed_memory_view(t->codes.size() - at, t->codes.data() + at));
}

val buildRaceBinding(const val& request) {
  const RaceBuildResult r = buildRace(readInput(request));
  // The object has the same top-level keys whether or not the build succeeded; error is null on
  // success, and on failure the remaining keys still carry whatever the result holds.
  val o = record("ok", r.ok, "error", r.ok ? val::null() : val(r.error), "stages", wasm::plainList(r.stages));
  val tracks = val::array();
  for (const auto& t : r.tracks) tracks.call<void>("push", trackValue(t));
  o.set("tracks", tracks);
  val effects = val::array();
  for (const auto& e : r.effects) {
    val v = val::object();
    v.set("kind", std::string(effectName(e.kind)));
    // A State effect carries its text as key, even when empty. For the other kinds an empty text,
    // sn, role or sail means not given, and the key is omitted.
    if (e.kind == EffectKind::State) {
      v.set("key", e.text);
    } else if (!e.text.empty()) {
      v.set("text", e.text);
    }
    if (!e.sn.empty()) v.set("sn", e.sn);
    if (!e.role.empty()) v.set("role", e.role);
    if (!e.sail.empty()) v.set("sail", e.sail);
    effects.call<void>("push", v);
  }
  o.set("effects", effects);
  o.set("minTs", num(r.minTs));
  o.set("maxTs", num(r.maxTs));
  o.set("effStart", num(r.effStart));
  o.set("effEnd", num(r.effEnd));
  if (r.sessionWindow) {
    o.set("sessionWindow", record("start", r.sessionWindow->start, "stop", r.sessionWindow->stop));
  } else {
    o.set("sessionWindow", val::null());
  }
  o.set("gunTs", num(r.gunTs));
  o.set("currentTs", num(r.currentTs));
  o.set("startLineLength", num(r.startLineLength));
  o.set("maxPlausibleLine", num(r.maxPlausibleLine));
  val mpo = val::array();
  for (const auto& m : r.markPosOverrides) {
    val e = record("key", m.key, "lat", m.lat, "lon", m.lon);
    // An absent label or role leaves the key out here, while the course record positions further
    // down send null for an absent role or sail.
    if (m.label) e.set("label", *m.label);
    if (m.semanticRole) e.set("semanticRole", *m.semanticRole);
    mpo.call<void>("push", e);
  }
  o.set("markPosOverrides", mpo);
  val ms = val::array();
  for (const auto& m : r.milestones) {
    val e = val::object();
    e.set("name", m.name);
    e.set("ts", m.ts);
    if (!m.kind.empty()) e.set("kind", m.kind);
    ms.call<void>("push", e);
  }
  o.set("milestones", ms);
  val frozen = val::array();
  for (const auto& f : r.frozenCoursePositions) {
    val e = record("key", f.key, "lat", f.lat, "lon", f.lon, "sail", f.sail, "sn", f.sn);
    frozen.call<void>("push", e);
  }
  o.set("frozenCoursePositions", frozen);
  val course = val::array();
  for (const auto& p : r.courseRecordPositions) {
    val e = record(
        "key", p.key,
        "lat", p.lat,
        "lon", p.lon,
        "role", p.role ? val(*p.role) : val::null(),
        "sail", p.sail ? val(*p.sail) : val::null());
    course.call<void>("push", e);
  }
  o.set("courseRecordPositions", course);
  // The engine marks an unset serial with an empty string; the page gets null for it.
  auto orNull = [](const std::string& s) { return s.empty() ? val::null() : val(s); };
  o.set("leftGateSn", orNull(r.leftGateSn));
  o.set("rightGateSn", orNull(r.rightGateSn));
  o.set("activeFinSn1", orNull(r.activeFinSn1));
  o.set("activeFinSn2", orNull(r.activeFinSn2));
  o.set("frozenFin1", position(r.frozenFin1));
  o.set("frozenFin2", position(r.frozenFin2));
  o.set("fleetFinishTs", num(r.fleetFinishTs));
  o.set("finLineFrozen1", position(r.finLineFrozen1));
  o.set("finLineFrozen2", position(r.finLineFrozen2));
  // The flag separates null, no ordinals at all, from an empty list. Entries go out as [sn, k]
  // pairs, the form the JavaScript Map constructor accepts.
  if (r.hasGateOrdinals) {
    val g = val::array();
    for (const auto& [sn, k] : r.gateOrdinalBySn) {
      val e = val::array();
      e.call<void>("push", sn);
      e.call<void>("push", k);
      g.call<void>("push", e);
    }
    o.set("gateOrdinalBySn", g);
  } else {
    o.set("gateOrdinalBySn", val::null());
  }
  o.set("screenedAwayKeys", wasm::plainList(r.screenedAwayKeys));
  o.set("roundingZones", r.roundingZones ? wasm::zoneScanValue(*r.roundingZones) : val::null());
  // Null says that no course was walked; an empty array would say that one was walked without
  // marks.
  if (r.courseWalked) {
    val marks = val::array();
    for (const auto& m : r.courseWalkCourse) {
      val e = record("role", m.role, "lat", m.lat, "lon", m.lon, "name", m.name);
      marks.call<void>("push", e);
    }
    o.set("courseWalkCourse", marks);
  } else {
    o.set("courseWalkCourse", val::null());
  }
  val lc = val::object();
  lc.set("legs", r.legCountInfo.legs);
  val sl = val::array(), bpl = val::array();
  for (int s : r.legCountInfo.sourceLegs) sl.call<void>("push", s);
  for (int b : r.legCountInfo.boatsPerLeg) bpl.call<void>("push", b);
  lc.set("sourceLegs", sl);
  lc.set("fleetSize", r.legCountInfo.fleetSize);
  lc.set("need", r.legCountInfo.need);
  lc.set("boatsPerLeg", bpl);
  lc.set("assumed", r.legCountInfo.assumed);
  lc.set("note", r.legCountInfo.note);
  o.set("legCountInfo", lc);
  return o;
}

}  // namespace
}  // namespace selvane::playback

EMSCRIPTEN_BINDINGS(selvane_playback) {
  using namespace selvane::playback;
  // The free functions take a RowFeed reference first, so embind exposes them as methods of the
  // JavaScript object. An instance made by the page lives on the module's heap until the page
  // calls delete() on it.
  emscripten::class_<RowFeed>("RowFeed")
      .constructor<>()
      .function("column", &feedColumn)
      .function("text", &RowFeed::text)
      .function("grow", &feedGrow)
      .function("numbers", &feedNumbers)
      .function("codes", &feedCodes)
      .function("append", &RowFeed::append)
      .function("rows", &RowFeed::rows);
  emscripten::function("buildRace", &buildRaceBinding);
}
