// Bindings of engine/import. File bytes come in with one copy into the module's memory; samples go out as
// Float64Array columns.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <vector>

#include "engine/import/vkx.h"
#include "engine/wasm/values.h"

namespace selvane::import {
namespace {

using emscripten::val;
using selvane::wasm::record;

// The view aliases the vector's own memory; the Float64Array constructor copies the elements out
// of it, so the result stays valid after the vector is destroyed or the module's memory grows.
val column(const std::vector<double>& v) {
  return val::global("Float64Array").new_(emscripten::typed_memory_view(v.size(), v.data()));
}

using wasm::optionalNumber;

val parseVkxJs(const val& bytes) {
  const size_t n = bytes["length"].as<size_t>();
  std::vector<uint8_t> buf(n);
  // The page's bytes are written straight into buf through a view, so buf must already have its
  // full length n. The view is a temporary of this one call and is not kept past a later
  // allocation.
  val(emscripten::typed_memory_view(n, buf.data())).call<void>("set", bytes);
  const SessionParse r = parseVkx(buf);
  // Swapping with an empty vector gives the capacity back, which clear() would not do. The file
  // bytes are gone before the output columns are copied, which lowers the peak memory.
  std::vector<uint8_t>().swap(buf);

  val samples = val::object();
  const SampleColumns& s = r.samples;
  samples.set("ts", column(s.ts));
  samples.set("lat", column(s.lat));
  samples.set("lon", column(s.lon));
  samples.set("sog", column(s.sog));
  samples.set("cog", column(s.cog));
  samples.set("heading", column(s.heading));
  samples.set("heel", column(s.heel));
  samples.set("trim", column(s.trim));
  samples.set("altitude", column(s.altitude));

  val timers = val::array();
  for (const TimerEvent& e : r.timerEvents) {
    // A code without a name goes out as the number itself, so event is either a string or a
    // number.
    const char* name = timerEventName(e.code);
    timers.call<void>("push", record("ts", e.ts, "event", name ? val(std::string(name)) : val(e.code), "value", e.value));
  }
  val pings = val::array();
  for (const LinePing& p : r.linePositions) {
    val o = record("ts", p.ts, "end", std::string(p.pin ? "pin" : "boat"), "lat", p.lat, "lon", p.lon);
    pings.call<void>("push", o);
  }
  val wind = val::array();
  for (const WindRecord& w : r.wind) {
    val o = record("ts", w.ts, "directionDeg", w.directionDeg, "speedMs", w.speedMs);
    wind.call<void>("push", o);
  }
  const SessionMeta& m = r.meta;
  // The counts are cast to double so that they arrive as plain JavaScript numbers; absent rates
  // and times arrive as null.
  val meta = record(
      "formatVersion", m.formatVersion,
      "formatName", m.formatName,
      "logRateHz", optionalNumber(m.logRateHz),
      "actualRateHz", optionalNumber(m.actualRateHz),
      "sampleCount", static_cast<double>(m.sampleCount),
      "startTs", optionalNumber(m.startTs),
      "endTs", optionalNumber(m.endTs),
      "strayBytes", static_cast<double>(m.strayBytes));
  val unknown = val::array();
  for (int k : m.unknownKeys) unknown.call<void>("push", k);
  meta.set("unknownKeys", unknown);
  meta.set("unsafeVersion", m.unsafeVersion);

  val out = record("samples", samples, "timerEvents", timers, "linePositions", pings, "wind", wind, "meta", meta);
  return out;
}

val quaternionToAttitudeJs(double w, double x, double y, double z) {
  const Attitude a = quaternionToAttitude(w, x, y, z);
  val o = record("heading", a.heading, "trim", a.trim, "heel", a.heel);
  return o;
}

}  // namespace
}  // namespace selvane::import

EMSCRIPTEN_BINDINGS(selvane_import) {
  emscripten::function("parseVkx", &selvane::import::parseVkxJs);
  emscripten::function("quaternionToAttitude", &selvane::import::quaternionToAttitudeJs);
}
