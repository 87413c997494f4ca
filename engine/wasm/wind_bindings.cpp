// Bindings of engine/wind: polar tables and readings, the wind derivation, and the per-tick wind questions.
// Tracks and derived winds stay resident under handles; bulk data arrives as typed arrays.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>

#include "engine/wasm/resident.h"
#include "engine/wind/derivation.h"
#include "engine/wind/local_wind.h"
#include "engine/wind/polar.h"
#include "engine/wasm/record.h"

namespace selvane::wasm {
namespace {

using emscripten::val;
using namespace selvane::wind;

// Maps the three-state flag to undefined, true or false, so that not stated stays distinct from
// false.
val flagVal(Flag f) { return f == Flag::kAbsent ? val::undefined() : val(f == Flag::kTrue); }

// Writes just the fields that have a value: a NaN field or an absent flag leaves its key out
// instead of sending null. The keys therefore differ from row to row.
val rowVal(const PolarRow& r) {
  val o = val::object();
  for (int f = 0; f < kPolarFieldCount; ++f) {
    if (!std::isnan(r.v[f])) o.set(std::string(kNumericFields[f]), r.v[f]);
  }
  if (!std::isnan(r.orcBeatVmgKn)) o.set("orcBeatVmgKn", r.orcBeatVmgKn);
  if (!std::isnan(r.orcRunVmgKn)) o.set("orcRunVmgKn", r.orcRunVmgKn);
  if (r.extrapolated != Flag::kAbsent) o.set("extrapolated", flagVal(r.extrapolated));
  if (r.edited != Flag::kAbsent) o.set("edited", flagVal(r.edited));
  return o;
}

// push receives both ends in one call, so the result is the two-element array [lo, hi].
val rangeVal(const std::optional<KnotRange>& r) {
  if (!r) return val::null();
  val a = val::array();
  a.call<void>("push", r->lo, r->hi);
  return a;
}

// Rows arrive as one flat array, eight numeric fields per row (NaN = absent).
std::vector<PolarRow> rowsFrom(const val& flat) {
  // The integer division ignores an incomplete row at the end: 20 numbers at eight per row make 2
  // rows, and the last 4 are not read. The copy fills v alone; the other members of a row keep
  // their defaults.
  const auto v = numbers(flat);
  std::vector<PolarRow> rows(v.size() / kPolarFieldCount);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::copy_n(v.begin() + static_cast<long>(i * kPolarFieldCount), kPolarFieldCount, rows[i].v.begin());
  }
  return rows;
}

val shippedVal(const ShippedPolar& t) {
  val o = val::object();
  o.set("class", t.cls);
  // Empty aliases and unset optionals leave their keys out, but windRangeMeasuredKn is always set,
  // with null for no range.
  if (!t.aliases.empty()) {
    val a = val::array();
    for (const auto& s : t.aliases) a.call<void>("push", s);
    o.set("aliases", a);
  }
  o.set("source", t.source);
  o.set("version", t.version);
  if (t.measuredFrom) o.set("measuredFrom", *t.measuredFrom);
  if (t.sourceUrl) o.set("sourceUrl", *t.sourceUrl);
  o.set("windRangeMeasuredKn", rangeVal(t.windRangeMeasuredKn));
  if (t.estimated) o.set("estimated", *t.estimated);
  o.set("leewayModelDeg", t.leewayModelDeg);
  o.set("note", t.note);
  o.set("docJson", t.docJson);
  val rows = val::array();
  for (const auto& r : t.rows) rows.call<void>("push", rowVal(r));
  o.set("rows", rows);
  return o;
}

// The tables go out in the engine's own order, so a position in this array is the index that
// polarFindShipped returns and polarMerge takes.
val polarShipped() {
  val a = val::array();
  for (const auto& t : shippedPolars()) a.call<void>("push", shippedVal(t));
  return a;
}

// The index comes from pointer subtraction, which is valid because findShippedPolar is expected to
// return an element of the list behind shippedPolars(), not a copy. The answer for an unknown key
// is -1, which polarMerge reads as no shipped table.
int polarFindShipped(const std::string& key) {
  const ShippedPolar* t = findShippedPolar(key);
  return t ? static_cast<int>(t - shippedPolars().data()) : -1;
}

val polarMerge(int shippedIndex, const val& storedFlat) {
  // A negative index means that the stored rows stand alone. Any other index must come from
  // polarFindShipped, since it is used as a subscript directly.
  const ShippedPolar* shipped = shippedIndex >= 0 ? &shippedPolars()[static_cast<size_t>(shippedIndex)] : nullptr;
  const auto stored = rowsFrom(storedFlat);
  const MergedPolar m = mergePolar(shipped, stored);
  val o = val::object();
  val rows = val::array();
  for (const auto& r : m.rows) rows.call<void>("push", rowVal(r));
  o.set("rows", rows);
  o.set("editedRows", m.editedRows);
  o.set("tableRangeKn", rangeVal(m.tableRangeKn));
  o.set("windRangeMeasuredKn", rangeVal(m.windRangeMeasuredKn));
  return o;
}

// {copyOf, extrapolated} for an end row, else the interpolated row.
val polarTargetsAt(const val& rowsFlat, double tws) {
  const auto rows = rowsFrom(rowsFlat);
  const auto r = targetsAt(rows, tws);
  if (!r) return val::null();
  val o = val::object();
  // At or beyond an end of the table the answer is an index into the rows the page sent, not a new
  // row. With rows from 6 to 20 knots, a tws of 4 or 6 gives copyOf 0, and 20 or 25 gives the last
  // index. This relies on the rows being sorted by rising wind speed.
  if (tws <= rows.front().tws() || tws >= rows.back().tws()) {
    o.set("copyOf", tws <= rows.front().tws() ? 0 : static_cast<int>(rows.size() - 1));
    o.set("extrapolated", r->extrapolated == Flag::kTrue);
    return o;
  }
  o.set("row", rowVal(*r));
  return o;
}

// A reading has two forms. Out of range, twsKn is null and the observed value, table range and
// reason explain why; otherwise the speed comes with its quality figures. trusted and from are set
// in both.
val readingVal(const PolarReading& r) {
  val o = val::object();
  if (r.b.outOfRange) {
    o.set("twsKn", val::null());
    o.set("outOfRange", true);
    o.set("observed", r.b.observed);
    o.set("tableRange", rangeVal(r.b.tableRange));
    o.set("reason", r.b.reason);
  } else {
    o.set("twsKn", r.twsKn);
    o.set("extrapolated", r.b.extrapolated);
    o.set("ambiguous", r.b.ambiguous);
    // Null marks alternatives as not applicable to an extrapolated reading, while an empty list
    // means that there are none.
    o.set("alternatives", r.b.extrapolated ? val::null() : plainList(r.b.alternatives));
    o.set("sensitivity", r.b.sensitivity);
    o.set("impliedErrorKn", r.b.impliedErrorKn);
    o.set("illConditioned", r.b.illConditioned);
  }
  o.set("trusted", r.trusted);
  o.set("from", std::string(r.from));
  return o;
}

// route: 0 upwind speed, 1 tack angle, 2 downwind speed.
val polarRead(const val& rowsFlat, int route, double v) {
  const auto rows = rowsFrom(rowsFlat);
  // Any route other than 0 or 1 is read as downwind speed.
  const auto r = route == 0   ? twsFromUpwindSpeed(rows, v)
                 : route == 1 ? twsFromTackAngle(rows, v)
                              : twsFromDownwindSpeed(rows, v);
  return r ? readingVal(*r) : val::null();
}

val polarBracket(const val& rowsFlat, int field, double v, double tolerance) {
  const auto rows = rowsFrom(rowsFlat);
  // The field number is cast to an enum below, so it has to be checked against the field count
  // first. A NaN or infinite v ends here too, with the same null as an unanswered bracket.
  if (field < 0 || field >= kPolarFieldCount || !std::isfinite(v)) return val::null();
  const auto b = bracket(rows, static_cast<PolarField>(field), v, tolerance);
  if (!b) return val::null();
  val o = val::object();
  // The same two forms as readingVal, but the speed is called tws, and there is no trusted or from
  // because no reading was chosen.
  if (b->outOfRange) {
    o.set("tws", val::null());
    o.set("outOfRange", true);
    o.set("observed", b->observed);
    o.set("tableRange", rangeVal(b->tableRange));
    o.set("reason", b->reason);
    return o;
  }
  o.set("tws", b->tws);
  o.set("extrapolated", b->extrapolated);
  o.set("ambiguous", b->ambiguous);
  o.set("alternatives", b->extrapolated ? val::null() : plainList(b->alternatives));
  o.set("sensitivity", b->sensitivity);
  o.set("impliedErrorKn", b->impliedErrorKn);
  o.set("illConditioned", b->illConditioned);
  return o;
}

// Copies the five columns into a resident track and returns its handle. Handles start at 1, so 0
// is free to mean that the columns differ in length; the store is then released on return. The
// page ends the track's life with windTrackDelete.
int windTrackCreate(const val& ts, const val& lat, const val& lon, const val& sog, const val& cog) {
  auto f = std::make_unique<FixStore>();
  f->ts = numbers(ts);
  f->lat = numbers(lat);
  f->lon = numbers(lon);
  f->sog = numbers(sog);
  f->cog = numbers(cog);
  const size_t n = f->ts.size();
  if (f->lat.size() != n || f->lon.size() != n || f->sog.size() != n || f->cog.size() != n) return 0;
  return residentTracks().add(std::move(f));
}

// An unknown handle is ignored. Handles are not given out again, so a call that still uses a
// deleted one finds no fixes instead of another track's.
void windTrackDelete(int h) { residentTracks().remove(h); }

// Spreads one reading over flat keys that begin with the prefix. For "twsFromAngle" these are
// twsFromAngle, twsFromAngleExtrap and twsFromAngleTrusted, plus Alternatives or ErrorKn when they
// apply. An out-of-range reading sets just twsFromAngleUnavailable, and a missing one sets
// nothing.
void setReading(val& o, const std::string& prefix, const std::optional<PolarReading>& r) {
  if (!r) return;
  if (r->b.outOfRange) {
    o.set(prefix + "Unavailable", r->b.reason);
    return;
  }
  o.set(prefix, r->twsKn);
  o.set(prefix + "Extrap", r->b.extrapolated);
  o.set(prefix + "Trusted", r->trusted);
  if (r->b.ambiguous) o.set(prefix + "Alternatives", plainList(r->b.alternatives));
  if (r->b.illConditioned) o.set(prefix + "ErrorKn", r->b.impliedErrorKn);
}

val sampleVal(const WindSample& s) {
  val o = val::object();
  o.set("tSec", s.tSec);
  // A missing key and a null differ here: without tacks the group is left out, while with tacks a
  // direction or angle that could not be found is null. The gybes below follow the same rule.
  if (s.hasTacks) {
    o.set("twdTacks", numOrNull(s.twdTacks));
    o.set("tackAngle", numOrNull(s.tackAngle));
    o.set("nTacks", s.nTacks);
  }
  setReading(o, "twsFromAngle", s.fromAngle);
  if (s.hasGybes) {
    o.set("twdGybes", numOrNull(s.twdGybes));
    o.set("gybeAngle", numOrNull(s.gybeAngle));
    o.set("nGybes", s.nGybes);
  }
  if (s.hasRuns) o.set("upSpdP75", s.upSpdP75);
  setReading(o, "twsFromSpeed", s.fromSpeed);
  // An unknown gap drops its key, whereas twsKn is always there and becomes null.
  if (!std::isnan(s.twsGapKn)) o.set("twsGapKn", s.twsGapKn);
  o.set("twsKn", numOrNull(s.twsKn));
  o.set("twsTrusted", s.twsTrusted);
  if (!s.twsWhy.empty()) o.set("twsWhy", std::string(s.twsWhy));
  return o;
}

val manoeuvreVal(const Manoeuvre& m) {
  val o = record(
      "ts", m.ts,
      "lat", m.lat,
      "lon", m.lon,
      "axis", m.axis,
      "angle", m.angle,
      "cogIn", m.cogIn,
      "cogOut", m.cogOut,
      "sogIn", m.sogIn,
      "sogOut", m.sogOut,
      "durIn", m.durIn,
      "durOut", m.durOut,
      "gapSec", m.gapSec,
      "sail", m.sail,
      "twd", m.twd);
  return o;
}

val derivedVal(const DerivedWind& dw) {
  val o = val::object();
  o.set("ok", dw.ok);
  // A failed derivation ends with the reason and the two counts; the page must test ok before it
  // reads any other key.
  if (!dw.ok) {
    o.set("reason", std::string(kNotEnoughManoeuvres));
    o.set("tacks", dw.tacks);
    o.set("gybes", dw.gybes);
    return o;
  }
  o.set("method", std::string(kWindMethod));
  o.set("twd", numOrNull(dw.twd));
  o.set("swingDeg", numOrNull(dw.swingDeg));
  o.set("tackAngleDeg", numOrNull(dw.tackAngleDeg));
  o.set("gybeAngleDeg", numOrNull(dw.gybeAngleDeg));
  o.set("twsKn", numOrNull(dw.twsKn));
  o.set("twsRangeKn", rangeVal(dw.twsRangeKn));
  // An unset optional becomes null, which keeps cannot be told apart from false, outside the
  // range.
  o.set("twsInsideMeasuredRange", dw.twsInsideMeasuredRange ? val(*dw.twsInsideMeasuredRange) : val::null());
  o.set("twsMeanInsideMeasuredRange",
        dw.twsMeanInsideMeasuredRange ? val(*dw.twsMeanInsideMeasuredRange) : val::null());
  o.set("tacks", dw.tacks);
  o.set("gybes", dw.gybes);
  o.set("tackGybeAgreementDeg", numOrNull(dw.tackGybeAgreementDeg));
  if (dw.hasPolar) {
    val p = record(
        "class", dw.polarClass,
        "source", dw.polarSource,
        "edited", dw.polarEdited,
        "windRangeMeasuredKn", rangeVal(dw.polarRange));
    o.set("polar", p);
  } else {
    o.set("polar", val::null());
  }
  o.set("polarMissing", !dw.hasPolar);
  val series = val::array();
  for (const auto& s : dw.series) series.call<void>("push", sampleVal(s));
  o.set("series", series);
  val man = val::object();
  val tacks = val::array();
  for (const auto& m : dw.tackList) tacks.call<void>("push", manoeuvreVal(m));
  val gybes = val::array();
  for (const auto& m : dw.gybeList) gybes.call<void>("push", manoeuvreVal(m));
  man.set("tacks", tacks);
  man.set("gybes", gybes);
  o.set("manoeuvres", man);
  return o;
}

// tracks: handles; flags: bit 0 mark, bit 1 committee boat, bits 2-4 the start line's pin end, its committee end, the
// windward mark; legs: start and end of legs 1 to n per track, n the same
// for every track (NaN when unknown); sails: the sail labels. polar: null or {cls, source, edited, rangeLo, rangeHi, rows (flat)}.
// Returns {wind: DerivedWind or null, model: handle of the resident copy (0 when none)}.
val windEstimate(const val& handles, const val& flags, const val& legs, const val& sails, double gunTs,
                 double stepSec, double halfWindowSec, int minSamples, const val& polar) {
  const auto hs = numbers(handles);
  const auto fl = numbers(flags);
  // The leg times form one flat run of start and end pairs, track after track. The leg count per
  // track follows from the length: 30 numbers for 3 tracks give 30 / (3 * 2) = 5 legs. Without
  // tracks the count is set to 0, which avoids a division by zero.
  const auto lg = numbers(legs);
  std::vector<WindTrack> tracks(hs.size());
  // The same number of legs for every track, whatever the page sends (four or more).
  const size_t legsPerTrack = hs.empty() ? 0 : lg.size() / (hs.size() * 2);
  for (size_t i = 0; i < hs.size(); ++i) {
    WindTrack& t = tracks[i];
    t.fixes = residentFixes(static_cast<int>(hs[i]));
    // A track beyond the end of the flags counts as having none set.
    const int f = i < fl.size() ? static_cast<int>(fl[i]) : 0;
    t.isMark = f & 1;
    t.isRC = f & 2;
    // One role per track: when several role bits are set, the lowest wins. The role is independent
    // of bits 0 and 1, so flags of 10 (8 + 2) give a committee boat that marks the committee end.
    t.courseRole = (f & 4) ? CourseRole::kPinEnd : (f & 8) ? CourseRole::kCommitteeEnd
                 : (f & 16) ? CourseRole::kWindwardMark : CourseRole::kNone;
    t.sail = sails[i].as<std::string>();
    // The list is grown but not cut, so when fewer legs arrive than it already has, the remaining
    // entries keep their defaults.
    if (t.legs.size() < legsPerTrack) t.legs.resize(legsPerTrack);
    for (size_t l = 0; l < legsPerTrack; ++l) {
      // Two numbers per leg: with 4 legs per track, track 1 and leg index 2 give (1 * 4 + 2) * 2 =
      // 12, so the start is at 12 and the end at 13.
      const size_t at = (i * legsPerTrack + l) * 2;
      t.legs[l] = {lg[at], lg[at + 1]};
    }
  }
  std::optional<WindPolar> wp;
  if (present(polar)) {
    wp.emplace();
    wp->cls = polar["cls"].as<std::string>();
    wp->source = polar["source"].as<std::string>();
    wp->edited = polar["edited"].as<bool>();
    const double lo = polar["rangeLo"].as<double>(), hi = polar["rangeHi"].as<double>();
    // The measured range is set only when both ends are known; one NaN leaves it unset.
    if (!std::isnan(lo) && !std::isnan(hi)) wp->windRangeMeasuredKn = KnotRange{lo, hi};
    wp->rows = rowsFrom(polar["rows"]);
  }
  // The polar is passed as a pointer into wp, null when the page sent none; wp outlives the call.
  const auto dw = estimateWind(tracks, gunTs, {stepSec, halfWindowSec, minSamples}, wp ? &*wp : nullptr);
  val out = val::object();
  out.set("wind", dw ? derivedVal(*dw) : val::null());
  // A resident model is made only for a successful derivation. The page owns the handle and must
  // pass it to windModelDelete, or the copy stays in memory.
  out.set("model", dw && dw->ok ? residentWinds().add(std::make_unique<WindModel>(WindModel::from(*dw))) : 0);
  return out;
}

// A resident copy of a DerivedWind the page holds (read from a file or the other window).
int windModelCreate(double twd, const val& tackTs, const val& tackLat, const val& tackLon, const val& tackTwd,
                    const val& stepT, const val& stepTwd, const val& stepTws) {
  auto m = std::make_unique<WindModel>();
  m->twd = twd;
  const auto ts = numbers(tackTs), la = numbers(tackLat), lo = numbers(tackLon), tw = numbers(tackTwd);
  // Parallel arrays are read up to the shortest, so surplus entries are ignored. The series below
  // is treated alike.
  for (size_t i = 0; i < ts.size() && i < la.size() && i < lo.size() && i < tw.size(); ++i) {
    m->tacks.push_back(WindModel::tack(ts[i], la[i], lo[i], tw[i]));
  }
  // Puts the tacks in time order whatever order the page held them in; the stable sort keeps the
  // page's order for equal times.
  std::stable_sort(m->tacks.begin(), m->tacks.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
  const auto st = numbers(stepT), sd = numbers(stepTwd), ss = numbers(stepTws);
  for (size_t i = 0; i < st.size() && i < sd.size() && i < ss.size(); ++i) m->series.push_back({st[i], sd[i], ss[i]});
  std::stable_sort(m->series.begin(), m->series.end(), [](const auto& a, const auto& b) { return a.tSec < b.tSec; });
  return residentWinds().add(std::move(m));
}

void windModelDelete(int h) { residentWinds().remove(h); }

// The buffer is static, so its address stays fixed, but growing the module's memory detaches the
// view and the page must then ask for a new one. The length 16 must match the buffer in scratch().
// The calls that write to it share it, so a result has to be read before the next such call.
val windScratch() { return val(emscripten::typed_memory_view(16, scratch())); }

// An unknown or deleted handle, including 0, yields a shared empty model, so the per-tick calls
// need no error path. A reference to a real model is good until that handle is deleted.
const WindModel& modelOr(int h) {
  static const WindModel empty;
  const WindModel* m = residentWinds().get(h);
  return m ? *m : empty;
}

// Writes [twd, weight, n, medianDistM, spreadDeg, local] to the scratch; false when there is no local wind.
bool windLocalAt(int model, double lat, double lon, double ts, double distScaleM, double timeScaleSec,
                 double minWeight, double localWeight, double localDistM) {
  const auto r =
      localWindAt(modelOr(model), lat, lon, ts, {distScaleM, timeScaleSec, minWeight, localWeight, localDistM});
  // On false the scratch is left as it was and still holds the previous call's numbers, so the
  // page must look at the result before reading.
  if (!r) return false;
  double* o = scratch();
  o[0] = r->twd;
  o[1] = r->weight;
  o[2] = r->n;
  o[3] = r->medianDistM;
  o[4] = r->spreadDeg;
  // The scratch holds doubles, so a flag is written as 1 or 0.
  o[5] = r->local ? 1 : 0;
  return true;
}

double windTwdAt(int model, double tSec) { return twdAt(modelOr(model), tSec); }
double windTwsAt(int model, double tSec) { return twsAt(modelOr(model), tSec); }
double windShiftAt(int model, double tSec) { return shiftAt(modelOr(model), tSec); }

// Writes [settled, turnDeg, cog, n] to the scratch; false when there is no answer.
bool windCourseSettled(int track, double ts, double windowSec, double maxTurnDeg, int minPerHalf) {
  // An unknown track handle is passed on as a track without fixes.
  const auto r = courseSettled(residentFixes(track), ts, {windowSec, maxTurnDeg, minPerHalf});
  if (!r) return false;
  double* o = scratch();
  o[0] = r->settled ? 1 : 0;
  o[1] = r->turnDeg;
  o[2] = r->cog;
  o[3] = r->n;
  return true;
}

// Writes [twd, tws, cog, twa, tack (1 starboard, -1 port, NaN none), shift] to the scratch.
void windBoatAt(int model, int track, double ts, double gunTs) {
  // There is no success flag: all six slots are written on each call, and an unknown model or
  // track is answered from an empty one.
  const BoatWind w = boatWindAt(modelOr(model), residentFixes(track), ts, gunTs);
  double* o = scratch();
  o[0] = w.twd;
  o[1] = w.tws;
  o[2] = w.cog;
  o[3] = w.twa;
  // An empty tack text becomes NaN, "starboard" 1, and any other text -1.
  o[4] = w.tack.empty() ? kNaN : (w.tack == "starboard" ? 1 : -1);
  o[5] = w.shift;
}

}  // namespace
}  // namespace selvane::wasm

EMSCRIPTEN_BINDINGS(selvane_wind) {
  using namespace selvane::wasm;
  emscripten::function("polarShipped", &polarShipped);
  emscripten::function("polarFindShipped", &polarFindShipped);
  emscripten::function("polarMerge", &polarMerge);
  emscripten::function("polarTargetsAt", &polarTargetsAt);
  emscripten::function("polarRead", &polarRead);
  emscripten::function("polarBracket", &polarBracket);
  emscripten::function("windTrackCreate", &windTrackCreate);
  emscripten::function("windTrackDelete", &windTrackDelete);
  emscripten::function("windEstimate", &windEstimate);
  emscripten::function("windModelCreate", &windModelCreate);
  emscripten::function("windModelDelete", &windModelDelete);
  emscripten::function("windScratch", &windScratch);
  emscripten::function("windLocalAt", &windLocalAt);
  emscripten::function("windTwdAt", &windTwdAt);
  emscripten::function("windTwsAt", &windTwsAt);
  emscripten::function("windShiftAt", &windShiftAt);
  emscripten::function("windCourseSettled", &windCourseSettled);
  emscripten::function("windBoatAt", &windBoatAt);
}
