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

// null in a vector file stands for a missing value, which the engine receives as NaN.
inline double num(const nlohmann::json& v) {
  return v.is_null() ? std::numeric_limits<double>::quiet_NaN() : v.get<double>();
}

}  // namespace selvane::testing
