// A rounding-zone scan as the page reads it; the course and the race build both hand scans back.
#pragma once

#include "engine/course/zones.h"
#include "engine/wasm/values.h"

namespace selvane::wasm {

// Turns a rounding-zone scan into a plain JavaScript object through Emscripten's val, one nested
// object per zone, rejected spot and visit. zoneScanValue calls zoneValue for each zone and keeps
// the scan's order in its arrays.
inline val zoneValue(const course::RoundingZone& z) {
  val o = record(
      "id", z.id,
      "lat", z.lat,
      "lon", z.lon,
      "boats", z.boats,
      "fleetShare", z.fleetShare,
      "turns", z.turns,
      "medianTurnDeg", z.medianTurnDeg,
      "spreadM", z.spreadM,
      "visits", z.visits);
  return o;
}

inline val zoneScanValue(const course::RoundingZoneScan& s) {
  val zones = val::array();
  for (const auto& z : s.zones) zones.call<void>("push", zoneValue(z));
  // Set on the result even when nothing was rejected, so the page can loop over an empty array
  // without a check.
  val rejected = val::array();
  for (const auto& r : s.rejected) {
    val o = record("lat", r.lat, "lon", r.lon, "boats", r.boats);
    rejected.call<void>("push", o);
  }
  val out = val::object();
  out.set("zones", zones);
  // Without visits the key is left off and reads as undefined in the page; a visit list that is
  // present but empty still gives an empty array.
  if (s.visits) {
    val visits = val::array();
    for (const auto& v : *s.visits) {
      val o = record(
          "zoneId", v.zoneId,
          "lat", v.lat,
          "lon", v.lon,
          "ts", v.ts,
          "boats", v.boats,
          "medianTurnDeg", v.medianTurnDeg,
          "order", v.order);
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
