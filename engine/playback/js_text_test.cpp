#include "engine/playback/js_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace selvane::playback {
namespace {

// What Date#toISOString writes: times before 1970 and fractions of a millisecond truncate towards zero, years past
// 9999 or before 0 take six digits and a sign, and beyond ±8.64e15 ms there is no date.
TEST(JsText, IsoTimeWritesWhatDateWrites) {
  const struct {
    double ms;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1717236000000, "2024-06-01T10:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1.9, "1970-01-01T00:00:00.001Z"},
      {-1.5, "1969-12-31T23:59:59.999Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, "+010000-01-01T00:00:00.000Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {-62198755200000, "-000001-01-01T00:00:00.000Z"},
      {8.64e15, "+275760-09-13T00:00:00.000Z"},
      {8.64e15 + 1, "Invalid Date"},
      {NAN, "Invalid Date"},
      {INFINITY, "Invalid Date"},
  };
  for (const auto& c : cases) EXPECT_EQ(isoTime(c.ms), c.want) << c.ms;
}

// Number#toFixed rounds the number's exact value, ties away from zero, and writes no minus before zero.
TEST(JsText, FixedWritesWhatToFixedWrites) {
  const struct {
    double x;
    int digits;
    const char* want;
  } cases[] = {
      {1.005, 2, "1.00"},  // 1.00499999999999989...
      {1.25, 1, "1.3"},    {-1.25, 1, "-1.3"}, {2.5, 0, "3"},         {0.000001, 3, "0.000"},
      {-0.0, 2, "0.00"},   {12.3456, 5, "12.34560"}, {55.123456789, 5, "55.12346"}, {NAN, 1, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsFixed(c.x, c.digits), c.want) << c.x << " " << c.digits;
}

// Minutes and seconds of a duration: the whole seconds are rounded first, so 59.6 s reads 1:00, never 0:60.
TEST(JsText, MinutesAndSecondsNeverReadSixtySeconds) {
  const struct {
    double ms;
    const char* want;
  } cases[] = {{0, "0:00"}, {59400, "0:59"}, {59600, "1:00"}, {61000, "1:01"}, {600000, "10:00"}, {3725500, "62:06"}};
  for (const auto& c : cases) {
    EXPECT_EQ(minSec(c.ms), c.want) << c.ms;
    EXPECT_EQ(plusMinSec(c.ms), std::string("+") + c.want) << c.ms;
  }
}

TEST(JsText, TrimAndLowerTouchAsciiOnly) {
  EXPECT_EQ(trim(" \t DEN 12\r\n\f\v"), "DEN 12");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(lower("Coach ÅSA"), "coach Åsa");
  EXPECT_TRUE(contains("Left Gate 2", "Gate"));
  EXPECT_FALSE(contains("Left Gate 2", "gate"));
}

}  // namespace
}  // namespace selvane::playback
