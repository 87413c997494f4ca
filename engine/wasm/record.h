// Plain JavaScript objects built from name/value pairs, the form most engine results take on their way to the page.
#pragma once

#include <emscripten/val.h>

namespace selvane::wasm {

namespace detail {
inline void setEach(emscripten::val&) {}
template <class V, class... Rest>
void setEach(emscripten::val& o, const char* key, const V& v, const Rest&... rest) {
  o.set(key, v);
  setEach(o, rest...);
}
}  // namespace detail

// An object with these keys in the order given: record("lat", p.lat, "lon", p.lon).
template <class... Pairs>
emscripten::val record(const Pairs&... pairs) {
  static_assert(sizeof...(Pairs) % 2 == 0, "record takes name/value pairs");
  emscripten::val o = emscripten::val::object();
  detail::setEach(o, pairs...);
  return o;
}

}  // namespace selvane::wasm
