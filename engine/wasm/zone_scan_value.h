// A rounding-zone scan as the page reads it; the course and the race build both hand scans back.
#pragma once

#include "engine/course/zones.h"
#include "engine/wasm/values.h"

namespace selvane::wasm {

inline val zoneValue(const course::RoundingZone& z) {
  val o = val::object();
  o.set("id", z.id);
  o.set("lat", z.lat);
  o.set("lon", z.lon);
  o.set("boats", z.boats);
  o.set("fleetShare", z.fleetShare);
  o.set("turns", z.turns);
  o.set("medianTurnDeg", z.medianTurnDeg);
  o.set("spreadM", z.spreadM);
  o.set("visits", z.visits);
  return o;
}

inline val zoneScanValue(const course::RoundingZoneScan& s) {
  val zones = val::array();
  for (const auto& z : s.zones) zones.call<void>("push", zoneValue(z));
  val rejected = val::array();
  for (const auto& r : s.rejected) {
    val o = val::object();
    o.set("lat", r.lat);
    o.set("lon", r.lon);
    o.set("boats", r.boats);
    rejected.call<void>("push", o);
  }
  val out = val::object();
  out.set("zones", zones);
  if (s.visits) {
    val visits = val::array();
    for (const auto& v : *s.visits) {
      val o = val::object();
      o.set("zoneId", v.zoneId);
      o.set("lat", v.lat);
      o.set("lon", v.lon);
      o.set("ts", v.ts);
      o.set("boats", v.boats);
      o.set("medianTurnDeg", v.medianTurnDeg);
      o.set("order", v.order);
      visits.call<void>("push", o);
    }
    out.set("visits", visits);
  }
  out.set("rejected", rejected);
  out.set("fleetSize", s.fleetSize);
  out.set("radiusM", s.radiusM);
  out.set("extentM", s.extentM);
  return out;
}

}  // namespace selvane::wasm
