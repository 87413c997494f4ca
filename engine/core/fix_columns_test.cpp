#include "engine/core/fix_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace selvane::core {
namespace {

// Duplicate times are common in telemetry (two rows in one millisecond): the bounds bracket every fix at a time.
TEST(FixColumns, BoundsBracketTheFixesAtATime) {
  const std::vector<double> ts = {1000, 2000, 2000, 2000, 5000};
  const FixColumns f{ts, ts, ts, {}, {}};
  struct Case {
    double t;
    std::size_t lower, upper;
  } cases[] = {
      {0, 0, 0},     // before the first
      {1000, 0, 1},  // on the first
      {1500, 1, 1},  // between two
      {2000, 1, 4},  // on three at once
      {5000, 4, 5},  // on the last
      {9000, 5, 5},  // after the last: the number of fixes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.lowerBound(c.t), c.lower) << c.t;
    EXPECT_EQ(f.upperBound(c.t), c.upper) << c.t;
  }
  EXPECT_EQ(FixColumns{}.lowerBound(1000), 0u);
}

TEST(FixColumns, AnAbsentCourseOrSpeedReadsAsMissing) {
  const std::vector<double> ts = {1000, 2000}, pos = {54, 54.1}, cog = {90, 95};
  const FixColumns f{ts, pos, pos, cog, {}};
  EXPECT_EQ(f.cogAt(1), 95);
  EXPECT_TRUE(std::isnan(f.cogAt(2)));  // past the column's end
  EXPECT_TRUE(std::isnan(f.sogAt(0)));  // no speed column
}

// A ragged input is read only as far as every position column reaches.
TEST(FixColumns, RaggedColumnsAreReadToTheShortest) {
  const std::vector<double> three = {1, 2, 3}, two = {54, 54.1};
  EXPECT_EQ((FixColumns{three, three, two, {}, {}}.size()), 2u);
  EXPECT_EQ((FixColumns{two, three, three, {}, {}}.size()), 2u);
  EXPECT_EQ((FixColumns{three, three, three, two, {}}.size()), 3u);  // a short course column does not shorten it
}

TEST(FixColumns, AFixNeedsATimeAndAPosition) {
  const std::vector<double> ts = {1000, kNaN, 3000, 4000}, lat = {54, 54, kNaN, 54}, lon = {18, 18, 18, INFINITY};
  const FixColumns f{ts, lat, lon, {}, {}};
  EXPECT_TRUE(f.isFiniteFix(0));
  EXPECT_TRUE(f.hasPosition(1));
  EXPECT_FALSE(f.isFiniteFix(1));
  EXPECT_FALSE(f.hasPosition(2));
  EXPECT_FALSE(f.hasPosition(3));
}

// A store's view sees what was filled in, each column in its own place.
TEST(FixStore, ItsViewReadsEachColumn) {
  FixStore s;
  s.ts = {1000, 2000};
  s.lat = {54, 54.1};
  s.lon = {18, 18.2};
  s.sog = {5, 6};
  s.cog = {90, 180};
  const FixColumns v = s;
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.lat[1], 54.1);
  EXPECT_EQ(v.lon[1], 18.2);
  EXPECT_EQ(v.cogAt(1), 180);
  EXPECT_EQ(v.sogAt(1), 6);
  EXPECT_EQ(v.upperBound(1000), 1u);
}

}  // namespace
}  // namespace selvane::core
