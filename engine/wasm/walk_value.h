// A course walk as the page reads it; the course and the race build both hand walks back.
#pragma once

#include "engine/course/course_walk.h"
#include "engine/wasm/values.h"

namespace selvane::wasm {

inline val walkValue(const course::CourseWalk& w) {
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

}  // namespace selvane::wasm
