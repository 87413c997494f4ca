// Bindings of the fleet-derived course engine (engine/course/fleet_*.h, course_shapes.h). Each track's fixes cross
// as typed columns (Float64Array; the race stage per fix as a Uint8Array of codes); the results come back as plain
// objects with the page's field names. web/engine/fleet-course.ts is the only caller.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/course/course_shapes.h"
#include "engine/course/fleet_legs.h"
#include "engine/wasm/values.h"

namespace selvane::course::fleet {
namespace {

using emscripten::val;
using selvane::wasm::record;

// A property the page left out reads as undefined, so one test covers both a missing key and an
// explicit null. Zero, false and the empty string count as present.
bool present(const val& v) { return !v.isNull() && !v.isUndefined(); }

// Copies the column into a vector the caller owns. An absent column gives an empty vector, not an
// error, so callers must be ready for a length of zero.
std::vector<double> numbers(const val& v) {
  if (!present(v)) return {};
  return emscripten::convertJSArrayToNumberVector<double>(v);
}

// An empty optional and a NaN or infinite value both become null, so the page needs only a null
// test before using the number.
val num(const std::optional<double>& v) { return v && std::isfinite(*v) ? val(*v) : val::null(); }
val text(const std::optional<std::string>& v) { return v ? val(*v) : val::null(); }

// The type tests come first because as<double> needs a number. The finite test is still needed
// after them, since NaN is a number to JavaScript. A position with one bad coordinate is dropped
// whole.
std::optional<geo::LatLon> position(const val& v) {
  if (!present(v) || !v["lat"].isNumber() || !v["lon"].isNumber()) return std::nullopt;
  const double lat = v["lat"].as<double>(), lon = v["lon"].as<double>();
  if (!std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
  return geo::LatLon{lat, lon};
}

// A line needs both ends: if either is missing or not finite the result is empty, never a half
// line. Missing a or b needs no test here because position accepts undefined.
std::optional<Line> line(const val& v) {
  if (!present(v)) return std::nullopt;
  const auto a = position(v["a"]), b = position(v["b"]);
  if (!a || !b) return std::nullopt;
  return Line{*a, *b};
}

// The call must stay qualified: this function hides the two-argument one of the same name in the
// wasm namespace.
val latLon(geo::LatLon p) { return wasm::latLon(p.lat, p.lon); }

val lineVal(const std::optional<Line>& l) {
  if (!l) return val::null();
  return record("a", latLon(l->a), "b", latLon(l->b));
}

// Fields the page leaves out, or gives in an unusable form, keep the defaults of RaceFacts, and a
// missing object gives all defaults. An ocs entry from the page is not read.
RaceFacts factsOf(const val& f) {
  RaceFacts facts;
  if (!present(f)) return facts;
  facts.startLine = line(f["startLine"]);
  facts.finishLine = line(f["finishLine"]);
  facts.division = wasm::optText(f, "division");
  // NaN passes isNumber, and casting it to int is undefined, hence the finite test before the
  // cast. The cast drops any fraction, so 3.7 becomes 3.
  if (f["raceNumber"].isNumber() && std::isfinite(f["raceNumber"].as<double>())) {
    facts.raceNumber = static_cast<int>(f["raceNumber"].as<double>());
  }
  return facts;
}

// Every key is set whatever the facts hold: unknown values are null, and ocs is a new empty object
// each time.
val factsVal(const RaceFacts& f) {
  val o = record(
      "startLine", lineVal(f.startLine),
      "finishLine", lineVal(f.finishLine),
      "division", text(f.division),
      "raceNumber", f.raceNumber ? val(*f.raceNumber) : val::null(),
      "ocs", val::object());
  return o;
}

val gunVal(const GunEstimate& g) {
  val o = record("ts", num(g.ts), "how", g.how, "confidence", g.confidence);
  return o;
}

val tokenList(const std::vector<Token>& seq) {
  val a = val::array();
  for (Token t : seq) a.call<void>("push", std::string(tokenText(t)));
  return a;
}

val runnerUpVal(const std::optional<RunnerUp>& r) {
  if (!r) return val::null();
  val o = record("code", r->code, "fit", r->fit, "printed", r->printed);
  return o;
}

// The classifier's record: `printed` and `authority` only with a match, `evidence` only for a trapezoid.
val courseFitVal(const CourseFit& c) {
  // letter, warning and runnerUp are null when unset, while the three optional keys between them
  // are left off the object, so the page must test those for undefined.
  val o = record("letter", text(c.letter), "fit", c.fit, "sequence", tokenList(c.sequence));
  if (c.printed) o.set("printed", *c.printed);
  if (c.authority) o.set("authority", *c.authority);
  if (c.evidence) o.set("evidence", *c.evidence);
  o.set("warning", text(c.warning));
  o.set("runnerUp", runnerUpVal(c.runnerUp));
  return o;
}

val legVal(const LegStat& l) {
  val o = record(
      "n", l.n,
      "ts0", l.ts0,
      "ts1", l.ts1,
      "distM", l.distM,
      "madeGoodM", l.madeGoodM,
      "elapsedSec", l.elapsedSec,
      "vmgKn", num(l.vmgKn),
      "measured", l.measured);
  return o;
}

// Shared by both results: docVal asks for longestGapSec and viewVal does not, so in the view that
// key is absent, not null. Legs keep the order the engine gave them.
val boatVal(const EngineBoatLegs& b, bool withGap) {
  val o = record("id", b.id, "sail", text(b.sail), "coveragePct", num(b.coveragePct));
  if (withGap) o.set("longestGapSec", num(b.longestGapSec));
  o.set("finishTs", num(b.finishTs));
  o.set("totalDistM", b.totalDistM);
  o.set("totalTimeSec", num(b.totalTimeSec));
  o.set("overallVmgKn", num(b.overallVmgKn));
  val legs = val::array();
  for (const auto& l : b.legs) legs.call<void>("push", legVal(l));
  o.set("legs", legs);
  return o;
}

val textList(const std::vector<std::string>& v) { return wasm::plainList(v); }

// Builds the full record of a run. Its key names and its choice between a null and an absent key
// differ from viewVal, so a change to one does not carry over to the other.
val docVal(const EngineDoc& d) {
  val o = val::object();
  o.set("facts", factsVal(d.facts));
  o.set("gun", gunVal(d.gun));
  val wind = val::array();
  for (const auto& w : d.wind) {
    val x = record("fromTs", w.fromTs, "toTs", num(w.toTs), "deg", w.deg, "how", w.how);
    wind.call<void>("push", x);
  }
  o.set("wind", wind);
  val marks = val::array();
  for (const auto& m : d.marks) {
    val x = record(
        "name", m.name,
        "lat", m.lat,
        "lon", m.lon,
        "confidence", m.confidence,
        "boatsAgreeing", m.boatsAgreeing,
        "_predicted", m.predicted);
    // An unset bearing or distance leaves its key off the mark here, whereas viewVal sets the same
    // keys to null.
    if (m.bearing) x.set("bearing", *m.bearing);
    if (m.distanceM) x.set("distanceM", *m.distanceM);
    marks.call<void>("push", x);
  }
  o.set("marks", marks);
  o.set("course", courseFitVal(d.course));
  val boats = val::array();
  for (const auto& b : d.boats) boats.call<void>("push", boatVal(b, true));
  o.set("boats", boats);
  o.set("warnings", textList(d.warnings));
  return o;
}

// Every top-level key is set even when there is nothing to show: course, winner and gun become
// null and the lists become empty arrays. This lets emptyViewBinding use the same code and give
// the page the same keys.
val viewVal(const EngineView& v) {
  val o = val::object();
  val marks = val::array();
  for (const auto& m : v.marks) {
    val x = record(
        "name", m.name,
        "lat", m.lat,
        "lon", m.lon,
        "bearing", num(m.bearing),
        "distanceM", num(m.distanceM),
        "confidence", m.confidence,
        "boatsAgreeing", m.boatsAgreeing,
        "provenance", m.provenance);
    marks.call<void>("push", x);
  }
  o.set("marks", marks);
  if (v.course) {
    // Unlike courseFitVal, this sets printed to null when unset and carries neither authority nor
    // evidence.
    val c = record(
        "letter", text(v.course->letter),
        "fit", v.course->fit,
        "sequence", tokenList(v.course->sequence),
        "printed", text(v.course->printed),
        "warning", text(v.course->warning),
        "runnerUp", runnerUpVal(v.course->runnerUp));
    o.set("course", c);
  } else {
    o.set("course", val::null());
  }
  val boats = val::array();
  for (const auto& b : v.boats) boats.call<void>("push", boatVal(b, false));
  o.set("boats", boats);
  if (v.winner) {
    val w = record("sail", text(v.winner->sail), "finishTs", v.winner->finishTs, "distM", v.winner->distM);
    o.set("winner", w);
  } else {
    o.set("winner", val::null());
  }
  o.set("leg1MedianM", num(v.leg1MedianM));
  o.set("warnings", textList(v.warnings));
  o.set("gun", v.gun ? gunVal(*v.gun) : val::null());
  val wind = val::array();
  for (const auto& w : v.wind) {
    wind.call<void>("push", record("deg", w.deg, "how", w.how));
  }
  o.set("wind", wind);
  return o;
}

// tracks: [{id, sail, isMark, isRC, semanticRole, deleted, sailRank, ts, lat, lon, sog, cog, stage}].
val runCourseEngineBinding(const val& tracks, const val& facts) {
  const auto n = tracks["length"].as<unsigned>();
  // One flat list holds five columns per track, in the order of keys: track i has its column k at
  // i * 5 + k, so cog of track 2 is at 14. Both lists are sized before the loop and live past the
  // engine call, so a track field that refers to its vector instead of copying it stays valid.
  std::vector<std::vector<double>> cols(static_cast<std::size_t>(n) * 5);
  std::vector<std::vector<std::uint8_t>> stages(n);
  std::vector<FleetTrack> input(n);
  const char* keys[] = {"ts", "lat", "lon", "sog", "cog"};
  for (unsigned i = 0; i < n; ++i) {
    const val t = tracks[i];
    FleetTrack& f = input[i];
    f.id = wasm::textOr(t, "id");
    f.sail = wasm::optText(t, "sail");
    // isTrue accepts only the JavaScript value true, so a missing flag, 1 or a text such as "true"
    // all read as false.
    f.isMark = t["isMark"].isTrue();
    f.isRC = t["isRC"].isTrue();
    f.deleted = t["deleted"].isTrue();
    f.semanticRole = wasm::textOr(t, "semanticRole");
    // A rank that is missing or not a number is passed as -1.
    f.sailRank = t["sailRank"].isNumber() ? static_cast<int>(t["sailRank"].as<double>()) : -1;
    for (unsigned k = 0; k < 5; ++k) cols[i * 5 + k] = numbers(t[keys[k]]);
    if (present(t["stage"])) stages[i] = emscripten::convertJSArrayToNumberVector<std::uint8_t>(t["stage"]);
    f.ts = cols[i * 5];
    f.lat = cols[i * 5 + 1];
    f.lon = cols[i * 5 + 2];
    f.sog = cols[i * 5 + 3];
    f.cog = cols[i * 5 + 4];
    f.stage = stages[i];
  }
  // A single run yields both results, so doc and app describe the same input.
  const EngineRun run = runCourseEngineV2(input, factsOf(facts));
  return record("doc", docVal(run.doc), "app", viewVal(run.app));
}

val emptyViewBinding() { return viewVal(appView(nullptr)); }

// Turns a nested value into plain JavaScript by calling itself for array elements and object
// members. The last branch takes every type not named before it and walks it as key and value
// pairs, so a new alternative in the variant needs its own branch unless it has that form.
val shapeVal(const ShapeValue& v) {
  return std::visit(
      [](const auto& x) -> val {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return val::null();
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                             std::is_same_v<T, std::string>) {
          return val(x);
        } else if constexpr (std::is_same_v<T, ShapeValue::Array>) {
          val a = val::array();
          for (const auto& e : x) a.call<void>("push", shapeVal(e));
          return a;
        } else {
          val o = val::object();
          for (const auto& [k, e] : x) o.set(k, shapeVal(e));
          return o;
        }
      },
      v.v);
}

val courseShapesBinding() { return shapeVal(courseShapesRecord()); }

val tokenMarkNamesBinding() {
  val o = val::object();
  // The list is written out by hand: a token not named here is missing from the page's map, so a
  // new one with a mark name must be added.
  for (Token t : {Token::M1, Token::M1a, Token::M2, Token::LeewardGate, Token::OuterGate}) {
    o.set(std::string(tokenText(t)), std::string(tokenMarkName(t)));
  }
  return o;
}

// Takes a val, not a std::string, so that null, undefined or a number gives null instead of
// failing in the argument conversion. A text that names no token gives null too.
val markNameTokenBinding(const val& name) {
  if (!name.isString()) return val::null();
  const auto t = markNameToken(name.as<std::string>());
  return t ? val(std::string(tokenText(*t))) : val::null();
}

// A text that is no token comes back unchanged, so callers always get a text and never null.
std::string catalogueTokenBinding(const std::string& token) {
  const auto t = tokenFromText(token);
  return t ? std::string(tokenText(catalogueToken(*t))) : token;
}

// Texts that name no token stand for themselves: they match only an equal text, which no catalogue entry holds.
bool sequenceMatchesBinding(const val& sailed, const val& course) {
  const auto a = emscripten::vecFromJSArray<std::string>(sailed);
  const auto b = emscripten::vecFromJSArray<std::string>(course);
  std::vector<Token> x, y;
  for (const auto& s : a) {
    const auto t = tokenFromText(s);
    if (!t) return false;
    x.push_back(*t);
  }
  for (const auto& s : b) {
    const auto t = tokenFromText(s);
    if (!t) return false;
    y.push_back(*t);
  }
  // Both lists are fully converted by now, sailed first and course second. Their lengths may
  // differ, since nothing above compares them.
  return sequenceMatches(x, y);
}

// marks: [{name, _zoneId, _predicted, _visitTs}], visits: [{zoneId, ts0}].
val classifyCourseBinding(const val& marks, const val& visits) {
  std::vector<ClassifyMark> m;
  const auto nm = marks["length"].as<unsigned>();
  for (unsigned i = 0; i < nm; ++i) {
    const val x = marks[i];
    ClassifyMark c;
    c.name = wasm::textOr(x, "name");
    // Without a number the field keeps the default of ClassifyMark. The mark itself is always
    // added, so m has the length and order of the page's list.
    if (x["_zoneId"].isNumber()) c.zoneId = static_cast<int>(x["_zoneId"].as<double>());
    c.predicted = x["_predicted"].isTrue();
    if (x["_visitTs"].isNumber() && std::isfinite(x["_visitTs"].as<double>())) c.visitTs = x["_visitTs"].as<double>();
    m.push_back(std::move(c));
  }
  std::vector<ClassifyVisit> v;
  const auto nv = visits["length"].as<unsigned>();
  for (unsigned i = 0; i < nv; ++i) {
    const val x = visits[i];
    // A visit is of use only with both its zone and its time, so one lacking either is skipped and
    // the rest keep their order: three visits with one incomplete give two.
    if (!x["zoneId"].isNumber() || !x["ts0"].isNumber()) continue;
    v.push_back({static_cast<int>(x["zoneId"].as<double>()), x["ts0"].as<double>()});
  }
  return courseFitVal(classifyCourse(m, v));
}

}  // namespace

// The quoted names are what the page calls on the module, so renaming one breaks its callers with
// no compile error here. The block sits inside the namespace so that it can name the functions
// unqualified.
EMSCRIPTEN_BINDINGS(selvane_fleet_course) {
  emscripten::function("fleetRunCourseEngine", &runCourseEngineBinding);
  emscripten::function("fleetEmptyView", &emptyViewBinding);
  emscripten::function("fleetCourseShapes", &courseShapesBinding);
  emscripten::function("fleetTokenMarkNames", &tokenMarkNamesBinding);
  emscripten::function("fleetMarkNameToken", &markNameTokenBinding);
  emscripten::function("fleetCatalogueToken", &catalogueTokenBinding);
  emscripten::function("fleetSequenceMatches", &sequenceMatchesBinding);
  emscripten::function("fleetClassifyCourse", &classifyCourseBinding);
}

}  // namespace selvane::course::fleet
