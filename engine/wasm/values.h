// Conversions every binding file needs between plain JavaScript values and engine types. Numbers that may be
// absent travel as null; bulk numbers leave as fresh typed arrays so that the page keeps no view into the module's
// memory, which moves when it grows.
#pragma once

#include <emscripten/val.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/wasm/record.h"

namespace selvane::wasm {

using emscripten::val;

inline bool present(const val& v) { return !v.isNull() && !v.isUndefined(); }

inline double numberOr(const val& obj, const char* key, double fallback) {
  const val v = obj[key];
  return v.isNumber() ? v.as<double>() : fallback;
}

inline std::string textOr(const val& obj, const char* key, const std::string& fallback = "") {
  const val v = obj[key];
  return v.isString() ? v.as<std::string>() : fallback;
}

inline std::optional<std::string> optText(const val& obj, const char* key) {
  const val v = obj[key];
  if (v.isString()) return v.as<std::string>();
  return std::nullopt;
}

/** An array or typed array of numbers; null and undefined read as empty. */
inline std::vector<double> numbers(const val& v) {
  if (!present(v)) return {};
  return emscripten::convertJSArrayToNumberVector<double>(v);
}

/** A number field of an options record under the name the page uses for it. */
template <class T>
struct NumberField {
  const char* name;
  double T::*member;
};

/** Sets each listed field the object holds as a number; the others keep their value. Null and undefined set none. */
template <class T, std::size_t N>
void readNumbers(const val& obj, T& into, const NumberField<T> (&fields)[N]) {
  if (!present(obj)) return;
  for (const auto& f : fields) into.*f.member = numberOr(obj, f.name, into.*f.member);
}

/** The listed fields as an object, in the order listed. */
template <class T, std::size_t N>
val numberRecord(const T& from, const NumberField<T> (&fields)[N]) {
  val o = val::object();
  for (const auto& f : fields) o.set(f.name, from.*f.member);
  return o;
}

inline val optionalNumber(const std::optional<double>& v) { return v ? val(*v) : val::null(); }

/** A position as the page's {lat, lon}. */
inline val latLon(double lat, double lon) { return record("lat", lat, "lon", lon); }

/** A fresh Float64Array / Int32Array holding a copy of v. */
template <class T>
val typedCopy(const std::vector<T>& v) {
  return val(emscripten::typed_memory_view(v.size(), v.data())).call<val>("slice");
}

template <class T>
val plainList(const std::vector<T>& v) {
  val out = val::array();
  for (const auto& x : v) out.call<void>("push", x);
  return out;
}

}  // namespace selvane::wasm
