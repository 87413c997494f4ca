// Engine-side copies of what the page's per-tick calls read: tracks' fix columns and derived winds, kept under
// small integer handles so that a tick passes scalars only. The page frees a handle when its record goes away.
#pragma once

#include <emscripten/val.h>

#include <memory>
#include <unordered_map>

#include "engine/wasm/values.h"
#include "engine/wind/local_wind.h"
#include "engine/wind/track.h"

namespace selvane::wasm {

template <class T>
class HandleTable {
 public:
  int add(std::unique_ptr<T> v) {
    const int h = next_++;
    items_.emplace(h, std::move(v));
    return h;
  }
  const T* get(int h) const {
    const auto it = items_.find(h);
    return it == items_.end() ? nullptr : it->second.get();
  }
  void remove(int h) { items_.erase(h); }

 private:
  std::unordered_map<int, std::unique_ptr<T>> items_;
  int next_ = 1;
};

inline HandleTable<core::FixStore>& residentTracks() {
  static HandleTable<core::FixStore> t;
  return t;
}
// The fixes under a handle; none for an unknown one.
inline core::FixColumns residentFixes(int h) {
  const core::FixStore* f = residentTracks().get(h);
  return f ? f->view() : core::FixColumns{};
}
inline HandleTable<wind::WindModel>& residentWinds() {
  static HandleTable<wind::WindModel> t;
  return t;
}

// NaN (missing) becomes null.
inline emscripten::val numOrNull(double v) { return std::isnan(v) ? emscripten::val::null() : emscripten::val(v); }

// A small result area the page reads after a per-tick call instead of receiving a new object.
inline double* scratch() {
  static double buf[16];
  return buf;
}

}  // namespace selvane::wasm
