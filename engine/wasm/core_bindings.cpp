// Bindings of engine/core: scalars in, scalars out; positions cross as their two coordinates. The page's wrappers
// (web/engine/core.ts) coerce coordinates as JavaScript would before calling.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>
#include <vector>

#include "engine/core/device_order.h"
#include "engine/core/geodesy.h"
#include "engine/core/js_number.h"

namespace {

using selvane::geo::LatLon;

// Packs the flat coordinates back into points. The point tested comes last here but first in the
// two functions below; all six arguments are doubles, so a swapped pair compiles and only gives a
// wrong answer.
double sideOfLine6(double aLat, double aLon, double bLat, double bLon, double pLat, double pLon) {
  return selvane::geo::sideOfLine({aLat, aLon}, {bLat, bLon}, {pLat, pLon});
}
double crossTrack6(double pLat, double pLon, double aLat, double aLon, double bLat, double bLon) {
  return selvane::geo::crossTrackMeters({pLat, pLon}, {aLat, aLon}, {bLat, bLon});
}
double toSegment6(double pLat, double pLon, double aLat, double aLon, double bLat, double bLon) {
  return selvane::geo::distanceToSegmentMeters({pLat, pLon}, {aLat, aLon}, {bLat, bLon});
}

// Copies the ids in, orders them and pushes them to a new JavaScript array, so the page gets an
// ordinary array and has no C++ object to delete.
emscripten::val orderDeviceIds(const emscripten::val& ids) {
  const auto ordered = selvane::core::orderDeviceIds(emscripten::vecFromJSArray<std::string>(ids));
  emscripten::val out = emscripten::val::array();
  for (const auto& id : ordered) out.call<void>("push", id);
  return out;
}

}  // namespace

// LatLon is registered as a value object because destinationPoint returns one: the page receives a
// plain object with lat and lon. The six-argument wrappers are published under the engine's own
// names, without the 6.
EMSCRIPTEN_BINDINGS(selvane_core) {
  emscripten::value_object<LatLon>("LatLon").field("lat", &LatLon::lat).field("lon", &LatLon::lon);
  emscripten::function("distanceMeters", &selvane::geo::distanceMeters);
  emscripten::function("bearingDeg", &selvane::geo::bearingDeg);
  emscripten::function("destinationPoint", &selvane::geo::destinationPoint);
  emscripten::function("sideOfLine", &sideOfLine6);
  emscripten::function("crossTrackMeters", &crossTrack6);
  emscripten::function("distanceToSegmentMeters", &toSegment6);
  emscripten::function("jsRound", &selvane::core::jsRound);
  emscripten::function("roundTo", &selvane::core::roundTo);
  emscripten::function("numberToText", &selvane::core::numberToText);
  emscripten::function("jsonNumber", &selvane::core::jsonNumber);
  emscripten::function("orderDeviceIds", &orderDeviceIds);
}
