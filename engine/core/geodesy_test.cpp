/*
 * Runs the geodesy functions over the rows of a shared vector table and compares each result
 * within that row's own tolerance. Functions of the same signature are listed by name, and the
 * name picks the rows, so adding one takes a list entry and a table of that name. num and pos turn
 * the table's text forms of NaN and infinity into doubles on the way in, and expectNear does so
 * for the expected result.
 */
#include "engine/core/geodesy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/testing/vectors.h"

namespace selvane::geo {
namespace {

using selvane::testing::num;
using Json = nlohmann::json;

// tests/vectors/geodesy.json: "num" holds the arguments as the engine receives them (after the page's coercion).
const Json& table() {
  static const Json t = selvane::testing::loadVectors("geodesy.json");
  return t;
}

// A wanted value stored as text is one JSON numbers cannot hold, such as NaN. It is compared
// exactly, because EXPECT_NEAR can never succeed on NaN.
void expectNear(double got, const Json& want, double tol, const Json& row) {
  if (want.is_string()) {
    const double w = num(want);
    EXPECT_TRUE(std::isnan(w) ? std::isnan(got) : got == w) << got << " " << row.dump();
  } else {
    EXPECT_NEAR(got, want.get<double>(), tol) << row.dump();
  }
}

LatLon pos(const Json& p) {
  if (p.is_string()) return {num(p), num(p)};  // a missing position: NaN coordinates trip the guard
  return {num(p["lat"]), num(p["lon"])};
}

TEST(Geodesy, ScalarFunctionsMatchSharedVectors) {
  const std::pair<const char*, std::function<double(double, double, double, double)>> fns[] = {
      {"distanceMeters", distanceMeters},
      {"bearingDeg", bearingDeg},
  };
  for (const auto& [name, fn] : fns) {
    // An empty table would run no rows and let the test pass without checking anything.
    ASSERT_FALSE(table()[name].empty()) << name;
    for (const auto& row : table()[name]) {
      const auto& a = row["num"];
      expectNear(fn(num(a[0]), num(a[1]), num(a[2]), num(a[3])), row["want"], row["tol"].get<double>(), row);
    }
  }
}

TEST(Geodesy, DestinationPointMatchesSharedVectors) {
  for (const auto& row : table()["destinationPoint"]) {
    const auto& a = row["num"];
    const LatLon got = destinationPoint(num(a[0]), num(a[1]), num(a[2]), num(a[3]));
    const double tol = row["tol"].get<double>();
    expectNear(got.lat, row["want"]["lat"], tol, row);
    expectNear(got.lon, row["want"]["lon"], tol, row);
  }
}

TEST(Geodesy, PositionFunctionsMatchSharedVectors) {
  const std::pair<const char*, std::function<double(LatLon, LatLon, LatLon)>> fns[] = {
      {"sideOfLine", sideOfLine},
      {"crossTrackMeters", crossTrackMeters},
      {"distanceToSegmentMeters", distanceToSegmentMeters},
  };
  for (const auto& [name, fn] : fns) {
    ASSERT_FALSE(table()[name].empty()) << name;
    for (const auto& row : table()[name]) {
      const auto& a = row["num"];
      expectNear(fn(pos(a[0]), pos(a[1]), pos(a[2])), row["want"], row["tol"].get<double>(), row);
    }
  }
}

}  // namespace
}  // namespace selvane::geo
