// Bindings of engine/start: the start facts of every competitor over resident tracks, and the line bias.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include "engine/start/start_analysis.h"
#include "engine/wasm/resident.h"
#include "engine/wasm/record.h"

namespace selvane::wasm {
namespace {

using emscripten::val;

constexpr int kFactsWidth = 12;

// tracks: handles in track order; flags: bit 0 mark, bit 1 committee boat, bit 2 flagged over early;
// ocsClearTs per track. Returns a Float64Array of 12 numbers per boat in start-rank order:
// [track, secondsToLine, dtlAtGun, isOver, sogAtGun, cogAtGun, metresFromPin, metresFromRc, pinFavoured,
//  ocsClearedAfterSec, class, startRank] (NaN = null).
val startAnalyse(const val& handles, const val& flags, const val& ocsClearTs, double gunTs, double rcLat, double rcLon,
                 double pinLat, double pinLon) {
  const auto hs = numbers(handles);
  const auto fl = numbers(flags);
  const auto oc = numbers(ocsClearTs);
  std::vector<start::StartTrack> tracks(hs.size());
  for (size_t i = 0; i < hs.size(); ++i) {
    const int f = i < fl.size() ? static_cast<int>(fl[i]) : 0;
    tracks[i] = {residentFixes(static_cast<int>(hs[i])), (f & 1) != 0, (f & 2) != 0, (f & 4) != 0,
                 i < oc.size() ? oc[i] : wind::kNaN};
  }
  const auto facts = start::analyseStart(tracks, gunTs, {{rcLat, rcLon}, {pinLat, pinLon}});
  std::vector<double> out;
  out.reserve(facts.size() * kFactsWidth);
  for (const auto& s : facts) {
    out.insert(out.end(), {static_cast<double>(s.track), s.secondsToLine, s.dtlAtGun, s.isOver ? 1.0 : 0.0,
                           s.sogAtGun, s.cogAtGun, s.metresFromPin, s.metresFromRc, s.pinFavoured ? 1.0 : 0.0,
                           s.ocsClearedAfterSec, static_cast<double>(s.startClass),
                           static_cast<double>(s.startRank)});
  }
  return typedCopy(out);
}

val startLineBias(double rcLat, double rcLon, double pinLat, double pinLon, double markLat, double markLon) {
  std::optional<geo::LatLon> mark;
  if (!std::isnan(markLat) && !std::isnan(markLon)) mark = geo::LatLon{markLat, markLon};
  const auto b = start::lineBias({{rcLat, rcLon}, {pinLat, pinLon}}, mark);
  if (!b) return val::null();
  val o = record(
      "lengthMeters", b->lengthMeters,
      "windAxisDeg", b->windAxisDeg,
      "lineBearingDeg", b->lineBearingDeg,
      "biasDeg", b->biasDeg,
      "favouredEnd", std::string(b->favouredEnd),
      "gainMeters", b->gainMeters,
      "method", std::string(start::kLineBiasMethod));
  return o;
}

}  // namespace
}  // namespace selvane::wasm

EMSCRIPTEN_BINDINGS(selvane_start) {
  emscripten::function("startAnalyse", &selvane::wasm::startAnalyse);
  emscripten::function("startLineBias", &selvane::wasm::startLineBias);
}
