/*
 * Holds the number functions to a table of answers written by JavaScript. The table is loaded once
 * for the suite and shared by its tests; inputs and wanted numbers are kept as text, because JSON
 * numbers have no NaN or infinity.
 */
#include "engine/core/js_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/testing/vectors.h"

namespace selvane::core {
namespace {

// The vectors write numbers as JavaScript's String(x); strtod reads that text back exactly.
double jsNum(const nlohmann::json& v) { return std::strtod(v.get<std::string>().c_str(), nullptr); }

// Same number, zero's sign included; NaN equals NaN.
::testing::AssertionResult sameNumber(double got, double want) {
  // == treats 0 and -0 as equal and NaN as unequal to itself, so both need their own test;
  // otherwise jsRound(-0.2) giving 0 instead of -0 would go unnoticed.
  if ((std::isnan(got) && std::isnan(want)) ||
      (got == want && std::signbit(got) == std::signbit(want))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << numberToText(got) << (std::signbit(got) ? " (neg)" : "")
                                       << ", want " << numberToText(want);
}

class JsNumberVectors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { table_ = new nlohmann::json(selvane::testing::loadVectors("js_number.json")); }
  static void TearDownTestSuite() { delete table_; }
  static const nlohmann::json& table() { return *table_; }

 private:
  static inline nlohmann::json* table_ = nullptr;
};

TEST_F(JsNumberVectors, NumberToTextWritesWhatJavaScriptWrites) {
  ASSERT_GT(table()["toText"].size(), 300u);
  for (const auto& row : table()["toText"]) {
    const double x = jsNum(row["x"]);
    EXPECT_EQ(numberToText(x), row["text"].get<std::string>()) << row.dump();
    EXPECT_EQ(jsonNumber(x), row["json"].get<std::string>()) << row.dump();
  }
}

TEST_F(JsNumberVectors, JsRoundMatchesMathRound) {
  for (const auto& row : table()["round"]) {
    EXPECT_TRUE(sameNumber(jsRound(jsNum(row["x"])), jsNum(row["want"]))) << row.dump();
  }
}

TEST_F(JsNumberVectors, RoundToMatchesToFixed) {
  for (const auto& row : table()["roundTo"]) {
    EXPECT_TRUE(sameNumber(roundTo(jsNum(row["x"]), row["d"].get<int>()), jsNum(row["want"]))) << row.dump();
  }
}

TEST(RoundTo, ClampsDecimalsToTheRangeToFixedAccepts) {
  // -3 is clamped to 0 places, so 2.5 rounds to 3. 500 is clamped to 100, more places than the
  // exact expansion of 0.1 has, so the value comes back unchanged.
  EXPECT_EQ(roundTo(2.5, -3), 3);
  EXPECT_EQ(roundTo(0.1, 500), 0.1);
}

}  // namespace
}  // namespace selvane::core
