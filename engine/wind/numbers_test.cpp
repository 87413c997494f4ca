#include "engine/wind/numbers.h"

#include <gtest/gtest.h>

#include "engine/testing/vectors.h"

namespace selvane::wind {
namespace {

// The fast path must give node's answers too; only the sign of a zero differs (figures are never -0).
TEST(Rounding, AgreesWithTheSharedJavaScriptVectors) {
  const auto table = selvane::testing::loadVectors("js_number.json");
  int checked = 0;
  for (const auto& row : table["roundTo"]) {
    const int d = row["d"].get<int>();
    if (d < 0 || d > 15) continue;
    const double x = std::strtod(row["x"].get<std::string>().c_str(), nullptr);
    const double want = std::strtod(row["want"].get<std::string>().c_str(), nullptr);
    if (!std::isfinite(x)) continue;
    const double got = roundTo(x, d);
    EXPECT_EQ(got, want == 0 ? 0.0 : want) << row.dump();
    EXPECT_FALSE(got == 0 && std::signbit(got)) << row.dump();
    ++checked;
  }
  EXPECT_GT(checked, 10);
  EXPECT_EQ(roundTo(1.005, 2), 1);
  EXPECT_EQ(roundTo(1.45, 1), 1.4);  // 1.45 is 1.44999... in binary
  EXPECT_EQ(roundTo(-2.5, 0), -3);
  EXPECT_EQ(roundWhole(-2.5), -2);
  EXPECT_FALSE(std::signbit(roundWhole(-0.2)));
}

}  // namespace
}  // namespace selvane::wind
