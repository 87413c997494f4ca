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

val column(const std::vector<double>& v) {
  return val::global("Float64Array").new_(emscripten::typed_memory_view(v.size(), v.data()));
}

using wasm::optionalNumber;

val parseVkxJs(const val& bytes) {
  const size_t n = bytes["length"].as<size_t>();
  std::vector<uint8_t> buf(n);
  val(emscripten::typed_memory_view(n, buf.data())).call<void>("set", bytes);
  const SessionParse r = parseVkx(buf);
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
    val o = val::object();
    o.set("ts", e.ts);
    const char* name = timerEventName(e.code);
    o.set("event", name ? val(std::string(name)) : val(e.code));
    o.set("value", e.value);
    timers.call<void>("push", o);
  }
  val pings = val::array();
  for (const LinePing& p : r.linePositions) {
    val o = val::object();
    o.set("ts", p.ts);
    o.set("end", std::string(p.pin ? "pin" : "boat"));
    o.set("lat", p.lat);
    o.set("lon", p.lon);
    pings.call<void>("push", o);
  }
  val wind = val::array();
  for (const WindRecord& w : r.wind) {
    val o = val::object();
    o.set("ts", w.ts);
    o.set("directionDeg", w.directionDeg);
    o.set("speedMs", w.speedMs);
    wind.call<void>("push", o);
  }
  const SessionMeta& m = r.meta;
  val meta = val::object();
  meta.set("formatVersion", m.formatVersion);
  meta.set("formatName", m.formatName);
  meta.set("logRateHz", optionalNumber(m.logRateHz));
  meta.set("actualRateHz", optionalNumber(m.actualRateHz));
  meta.set("sampleCount", static_cast<double>(m.sampleCount));
  meta.set("startTs", optionalNumber(m.startTs));
  meta.set("endTs", optionalNumber(m.endTs));
  meta.set("strayBytes", static_cast<double>(m.strayBytes));
  val unknown = val::array();
  for (int k : m.unknownKeys) unknown.call<void>("push", k);
  meta.set("unknownKeys", unknown);
  meta.set("unsafeVersion", m.unsafeVersion);

  val out = val::object();
  out.set("samples", samples);
  out.set("timerEvents", timers);
  out.set("linePositions", pings);
  out.set("wind", wind);
  out.set("meta", meta);
  return out;
}

val quaternionToAttitudeJs(double w, double x, double y, double z) {
  const Attitude a = quaternionToAttitude(w, x, y, z);
  val o = val::object();
  o.set("heading", a.heading);
  o.set("trim", a.trim);
  o.set("heel", a.heel);
  return o;
}

}  // namespace
}  // namespace selvane::import

EMSCRIPTEN_BINDINGS(selvane_import) {
  emscripten::function("parseVkx", &selvane::import::parseVkxJs);
  emscripten::function("quaternionToAttitude", &selvane::import::quaternionToAttitudeJs);
}
