// Bindings of engine/export: a track's fixes in a race file's fix forms, thinning, and telemetry rows written back,
// each into byte chunks handed to a page function (which copies them out at once), or only counted when there is
// none, so the page can size its output before filling it.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/export/fix_forms.h"
#include "engine/export/race_file_reader.h"
#include "engine/export/raw_rows.h"
#include "engine/export/settled_tacks.h"
#include "engine/wasm/resident.h"
#include "engine/wasm/record.h"

namespace selvane::wasm {
namespace {

using emscripten::val;
using exports::ByteSink;

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

ByteSink sinkFor(const val& out) {
  if (!present(out)) return ByteSink();
  return ByteSink(
      [out](const char* data, std::size_t size) {
        out(val(emscripten::typed_memory_view(size, reinterpret_cast<const std::uint8_t*>(data))));
      },
      kChunkBytes);
}

// A numeric column of n values, NaN-filled where the page gave none.
std::vector<double> column(const val& obj, const char* name, std::size_t n) {
  const val v = obj[name];
  if (!present(v)) return {};
  auto out = numbers(v);
  out.resize(n, std::nan(""));
  return out;
}

std::vector<std::string> texts(const val& v) {
  if (!present(v)) return {};
  return emscripten::vecFromJSArray<std::string>(v);
}

std::vector<std::int32_t> codes(const val& v, std::size_t n, std::size_t limit) {
  std::vector<std::int32_t> out;
  if (present(v)) out = emscripten::convertJSArrayToNumberVector<std::int32_t>(v);
  out.resize(n, -1);
  for (auto& c : out)
    if (c < 0 || static_cast<std::size_t>(c) >= limit) c = -1;
  return out;
}

// cols: {ts, lat, lon, cog, sog, heel, trim, leg: Float64Array (NaN = not held), state: Int32Array (-1 = none),
// states: string[], dtlMeters?, dtlSeconds?, present?: Uint8Array (bits cog 1, sog 2, heel 4, trim 8, leg 16)}; form 0 full, 1 selected, 2 thinned; indices: Uint32Array or null.
// Returns the number of bytes written.
double exportWriteFixes(const val& cols, int form, const val& indices, int indent, int depth, const val& out) {
  const auto ts = numbers(cols["ts"]);
  const std::size_t n = ts.size();
  const auto lat = column(cols, "lat", n), lon = column(cols, "lon", n), cog = column(cols, "cog", n),
             sog = column(cols, "sog", n), heel = column(cols, "heel", n), trim = column(cols, "trim", n),
             leg = column(cols, "leg", n), dtlM = column(cols, "dtlMeters", n), dtlS = column(cols, "dtlSeconds", n);
  const auto states = texts(cols["states"]);
  const auto state = codes(cols["state"], n, states.size());
  exports::FixFields c;
  c.fix = {ts, lat, lon, cog, sog};
  c.heel = heel, c.trim = trim, c.leg = leg, c.dtlMeters = dtlM, c.dtlSeconds = dtlS;
  c.state = state, c.states = &states;
  std::vector<std::uint8_t> held;
  const val mask = cols["present"];
  if (present(mask)) {
    held = emscripten::convertJSArrayToNumberVector<std::uint8_t>(mask);
    held.resize(n, 0);
    c.present = held;
  }
  std::vector<std::uint32_t> picked;
  const bool pick = present(indices);
  if (pick) picked = emscripten::convertJSArrayToNumberVector<std::uint32_t>(indices);
  const auto f = form == 1 ? exports::FixForm::Selected : form == 2 ? exports::FixForm::Thinned : exports::FixForm::Full;
  ByteSink sink = sinkFor(out);
  exports::writeFixes(sink, c, f, pick ? &picked : nullptr, indent, depth);
  sink.flush();
  return static_cast<double>(sink.size());
}

val exportThinTrack(const val& ts, const val& leg, double intervalMs) {
  const auto t = numbers(ts);
  auto l = numbers(leg);
  if (!l.empty()) l.resize(t.size(), std::nan(""));
  const auto kept = exports::thinTrack(t.data(), l.empty() ? nullptr : l.data(), t.size(), intervalMs);
  return typedCopy(kept);
}

// source.next() gives blocks {rows, width, kind: Uint8Array, number: Float64Array, text: Int32Array,
// texts: string[]} until it gives null; the rows are written as one list. Returns the number of bytes written.
double exportWriteRows(const val& source, int indent, int depth, const val& out) {
  ByteSink sink = sinkFor(out);
  exports::Members rows(sink, indent, depth, '[', ']');
  for (;;) {
    const val block = source.call<val>("next");
    if (!present(block)) break;
    const auto count = static_cast<std::size_t>(block["rows"].as<double>());
    const auto width = static_cast<std::size_t>(block["width"].as<double>());
    const std::size_t cells = count * width;
    auto kind = emscripten::convertJSArrayToNumberVector<std::uint8_t>(block["kind"]);
    kind.resize(cells, static_cast<std::uint8_t>(exports::CellKind::Null));
    auto number = numbers(block["number"]);
    number.resize(cells, std::nan(""));
    const auto strings = texts(block["texts"]);
    auto textAt = codes(block["text"], cells, strings.size());
    for (std::size_t i = 0; i < cells; ++i) {
      const auto k = static_cast<exports::CellKind>(kind[i]);
      if ((k == exports::CellKind::Text || k == exports::CellKind::Json) && textAt[i] < 0)
        kind[i] = static_cast<std::uint8_t>(exports::CellKind::Null);
      else if (kind[i] > static_cast<std::uint8_t>(exports::CellKind::Absent))
        kind[i] = static_cast<std::uint8_t>(exports::CellKind::Null);
    }
    const exports::RowBlock b{count, width, kind.data(), number.data(), textAt.data(), &strings};
    exports::writeRowBlock(rows, b, indent);
  }
  rows.end();
  sink.flush();
  return static_cast<double>(sink.size());
}

// Reads a race file's bytes a window at a time (the engine never holds the whole file); onBulk(part, newTexts,
// newShapes, last) takes each bulk array in parts as it is read ({objects, count | shape: Uint32Array, kind:
// Uint8Array, number: Float64Array, text: Int32Array}) with the texts and key lists that came since the previous
// call; the bulk arrays are the lists of cells under `rowsKey` and the objects under `objectsKey` (none when
// empty). Returns {ok, error, skeleton}.
val exportReadRaceFile(const val& bytes, const std::string& marker, const std::string& rowsKey,
                       const std::string& objectsKey, const val& onBulk) {
  const auto size = bytes["length"].as<std::size_t>();
  std::size_t at = 0;
  const exports::ByteSource source = [&](char* into, std::size_t n) {
    const std::size_t k = std::min(n, size - at);
    if (k > 0) val(emscripten::typed_memory_view(k, reinterpret_cast<std::uint8_t*>(into))).call<void>(
        "set", bytes.call<val>("subarray", at, at + k));
    at += k;
    return k;
  };
  const auto r = exports::readRaceFile(source, marker, [&](const exports::BulkArray& b, const exports::RaceFileRead& sofar,
                                                           std::size_t textsFrom, std::size_t shapesFrom, bool last) {
    val out = record("objects", b.objects, b.objects ? "shape" : "count", typedCopy(b.objects ? b.shape : b.count),
                     "kind", typedCopy(b.kind), "number", typedCopy(b.number), "text", typedCopy(b.text));
    val texts = val::array();
    for (std::size_t i = textsFrom; i < sofar.texts.size(); ++i) texts.call<void>("push", sofar.texts[i]);
    val shapes = val::array();
    for (std::size_t i = shapesFrom; i < sofar.shapes.size(); ++i) {
      val keys = val::array();
      for (const auto& k : sofar.shapes[i]) keys.call<void>("push", k);
      shapes.call<void>("push", keys);
    }
    onBulk(out, texts, shapes, last);
  }, exports::kReadWindowBytes, exports::BulkKeys{rowsKey, objectsKey});
  val result = record("ok", r.ok, "error", r.error, "skeleton", r.skeleton);
  return result;
}

// Tacks from settled headings about the axis: {tacks, side: Uint8Array ('S' or 'P' codes), start, end:
// Float64Array, n: Uint32Array} of the settled runs. cog and sog may be shorter than ts (NaN-filled).
val exportCountSettledTacks(const val& ts, const val& cog, const val& sog, double axisDeg, double settleMs,
                            double upwindLimitDeg, double minSogKn) {
  const auto t = numbers(ts);
  auto c = numbers(cog), s = numbers(sog);
  c.resize(t.size(), std::nan(""));
  s.resize(t.size(), std::nan(""));
  const auto r = exports::countSettledTacks(t.data(), c.data(), s.data(), t.size(), axisDeg,
                                            {settleMs, upwindLimitDeg, minSogKn});
  std::vector<std::uint8_t> side;
  std::vector<double> start, end;
  std::vector<std::uint32_t> n;
  for (const auto& run : r.runs) {
    side.push_back(static_cast<std::uint8_t>(run.side));
    start.push_back(run.start);
    end.push_back(run.end);
    n.push_back(run.n);
  }
  val out = record(
      "tacks", r.tacks,
      "side", typedCopy(side),
      "start", typedCopy(start),
      "end", typedCopy(end),
      "n", typedCopy(n));
  return out;
}

}  // namespace
}  // namespace selvane::wasm

EMSCRIPTEN_BINDINGS(selvane_export) {
  emscripten::function("exportReadRaceFile", &selvane::wasm::exportReadRaceFile);
  emscripten::function("exportWriteFixes", &selvane::wasm::exportWriteFixes);
  emscripten::function("exportThinTrack", &selvane::wasm::exportThinTrack);
  emscripten::function("exportWriteRows", &selvane::wasm::exportWriteRows);
  emscripten::function("exportCountSettledTacks", &selvane::wasm::exportCountSettledTacks);
}
