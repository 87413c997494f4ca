// Test-only access to the shared vector tables under tests/vectors/ (native and WebAssembly tests read the same files).
#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <string>

namespace selvane::testing {

inline nlohmann::json loadVectors(const std::string& name) {
  std::ifstream in(std::string(SELVANE_SOURCE_DIR) + "/tests/vectors/" + name);
  return nlohmann::json::parse(in);
}

// A number of a vector file. null stands for a missing value, which the engine receives as NaN; the texts "NaN",
// "Infinity", "-Infinity" and "undefined" (a missing value) stand for what JSON cannot hold.
inline double num(const nlohmann::json& v) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (v.is_null()) return nan;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "Infinity") return inf;
    if (s == "-Infinity") return -inf;
    return nan;
  }
  return v.get<double>();
}

}  // namespace selvane::testing
