#include "engine/core/geodesy.h"

#include <gtest/gtest.h>

#include "engine/testing/vectors.h"

namespace selvane::geo {
namespace {

using selvane::testing::num;

TEST(Geodesy, DistanceMetersMatchesSharedVectors) {
  const auto table = selvane::testing::loadVectors("geodesy.json");
  ASSERT_FALSE(table["distanceMeters"].empty());
  for (const auto& row : table["distanceMeters"]) {
    const auto& a = row["args"];
    EXPECT_NEAR(distanceMeters(num(a[0]), num(a[1]), num(a[2]), num(a[3])), row["want"].get<double>(),
                row["tol"].get<double>())
        << row.dump();
  }
}

}  // namespace
}  // namespace selvane::geo
