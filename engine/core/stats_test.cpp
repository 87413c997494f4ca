/*
 * Checks both median forms on small lists, such as {4, 1, 3, 2}, where index 2 of the sorted
 * values is 3. The in-place form may reorder its input but must not lose or change a value.
 */
#include "engine/core/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace selvane::core {
namespace {

TEST(UpperMedian, ValueAtHalfTheCountOfTheSortedList) {
  const struct {
    std::vector<double> values;
    double want;
  } cases[] = {
      {{7}, 7}, {{4, 1, 3, 2}, 3}, {{2, 1}, 2}, {{5, 1, 3}, 3}, {{3, 3, 1, 3}, 3}, {{-2, -8, 4, 0, 1}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*upperMedian(c.values), c.want);
    std::vector<double> v = c.values;
    EXPECT_EQ(upperMedianInPlace(v), c.want);
    EXPECT_TRUE(std::is_permutation(v.begin(), v.end(), c.values.begin()));
  }
  EXPECT_FALSE(upperMedian(std::vector<double>{}));
}

}  // namespace
}  // namespace selvane::core
