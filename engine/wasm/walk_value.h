// A course walk as the page reads it; the course and the race build both hand walks back.
#pragma once

#include "engine/course/course_walk.h"
#include "engine/wasm/values.h"

namespace selvane::wasm {

// Copies the walk into plain objects that hold nothing of w afterwards. The index and the reached
// count are cast to double so that they arrive as ordinary numbers.
inline val walkValue(const course::CourseWalk& w) {
  val roundings = val::array();
  for (const auto& r : w.roundings) {
    val o = record(
        "index", static_cast<double>(r.index),
        "role", r.role,
        "name", r.name,
        "ts", r.ts,
        "lat", r.lat,
        "lon", r.lon,
        "witnessed", r.witnessed,
        "how", r.how,
        "markLat", r.markLat,
        "markLon", r.markLon,
        "markMovedM", optionalNumber(r.markMovedM));
    roundings.call<void>("push", o);
  }
  val legs = val::array();
  // A leg whose start or end is not known keeps the key with null, as markMovedM does above, so
  // each leg has the same six keys.
  for (const auto& l : w.legs) {
    val o = record(
        "leg", l.leg,
        "from", l.from,
        "to", l.to,
        "start", optionalNumber(l.start),
        "end", optionalNumber(l.end),
        "witnessed", l.witnessed);
    legs.call<void>("push", o);
  }
  val out = record("roundings", roundings, "legs", legs, "reached", static_cast<double>(w.reached));
  return out;
}

}  // namespace selvane::wasm
