/*
 * Checks the polar code against the shipped tables in four stages: finding a table by class name,
 * merging stored rows over it, reading targets at a wind speed, and reading a wind speed back from
 * an observed speed or angle. Two helpers supply the rows, one from a shipped table and one built
 * by hand. The expected numbers are figures of the shipped tables or follow from them, so a change
 * to a table shows up here too.
 */
#include "engine/wind/polar.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace selvane::wind {
namespace {

// The lookup's result is dereferenced unchecked, so cls must name a class that has a shipped
// table.
std::span<const PolarRow> rowsOf(std::string_view cls) { return findShippedPolar(normaliseClassName(cls))->rows; }

// Text after a known name is tolerated ("Etchells Class", "J70_Mix"), but text before it is not:
// "International Etchells 22" finds nothing. An empty name finds nothing either.
TEST(PolarTables, ClassNamesFindTheirTables) {
  struct Case {
    const char* name;
    const char* cls;  // nullptr: none
  } cases[] = {
      {"j 70", "J/70"},          {"J-70", "J/70"},     {"J70", "J/70"},        {"J/70", "J/70"},
      {"J70_Mix", "J/70"},       {"DRAGON", "Dragon"}, {"E22", "Etchells"},    {"Etchells Class", "Etchells"},
      {"International Etchells 22", nullptr},          {"Laser", nullptr},     {"", nullptr},
  };
  for (const auto& c : cases) {
    const ShippedPolar* t = findShippedPolar(normaliseClassName(c.name));
    if (c.cls) {
      ASSERT_NE(t, nullptr) << c.name;
      EXPECT_EQ(t->cls, c.cls) << c.name;
    } else {
      EXPECT_EQ(t, nullptr) << c.name;
    }
  }
  // Normalising keeps the suffix, so the lookup itself has to accept "j70mix" for the J/70.
  EXPECT_EQ(normaliseClassName("J/70 Mix"), "j70mix");
}

TEST(PolarTables, ShippedTablesHoldTheirDocumentedShape) {
  const auto tables = shippedPolars();
  // Fatal on a mismatch, because the lines below index the tables directly.
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].cls, "Dragon");
  EXPECT_EQ(tables[0].rows.size(), 6u);
  EXPECT_EQ(tables[1].rows.size(), 7u);
  EXPECT_EQ(tables[1].rows[6].v[kDwnSpdKn], 12.56);
  EXPECT_EQ(tables[1].rows[6].orcRunVmgKn, 9.38);
  EXPECT_FALSE(tables[2].windRangeMeasuredKn.has_value());
  for (const auto& t : tables) {
    EXPECT_TRUE(nlohmann::json::accept(t.docJson)) << t.cls;
    // Strictly rising: two rows at one wind speed would fail here as well as rows out of order.
    for (size_t i = 1; i < t.rows.size(); ++i) EXPECT_LT(t.rows[i - 1].tws(), t.rows[i].tws());
  }
  for (const auto& r : tables[2].rows) EXPECT_EQ(r.extrapolated, Flag::kTrue);
}

// Builds a row as a user's edit would hold it: NaN in a field means the edit says nothing about
// it. The flags and the other fields keep PolarRow's defaults.
PolarRow stored(double tws, double up = kNaN) {
  PolarRow r;
  r.v[kTwsKn] = tws;
  r.v[kUpSpdKn] = up;
  return r;
}

// The four stored rows come unsorted and name 10 kn twice. The Dragon's six rows gain only 9 kn,
// which makes seven, and the edited count is 3 (8, 9 and 10) because the repeated speed counts
// once. The merged rows come out in order of wind speed.
TEST(PolarMerge, StoredFieldsReplaceOnlyWhatTheyHold) {
  const ShippedPolar* dragon = findShippedPolar("dragon");
  const PolarRow rows[] = {stored(10, 5.0), stored(9, 4.8), stored(8), stored(10, 5.1)};
  const MergedPolar m = mergePolar(dragon, rows);
  ASSERT_EQ(m.rows.size(), 7u);
  EXPECT_EQ(m.editedRows, 3);
  EXPECT_EQ(m.rows[1].tws(), 8);  // a row with only its wind speed changes nothing but edited
  EXPECT_EQ(m.rows[1].v[kUpSpdKn], 4.61);
  EXPECT_EQ(m.rows[1].edited, Flag::kTrue);
  EXPECT_EQ(m.rows[2].tws(), 9);  // a new speed is a new row without the shipped flags
  EXPECT_EQ(m.rows[2].extrapolated, Flag::kAbsent);
  EXPECT_EQ(m.rows[3].v[kUpSpdKn], 5.1);  // the later of two stored rows wins
  // The stored 10 kn rows hold no tack angle, so the shipped one stays.
  EXPECT_EQ(m.rows[3].v[kTackAngleDeg], 83.1);
  EXPECT_EQ(m.rows[3].extrapolated, Flag::kFalse);
  EXPECT_EQ(m.rows[0].edited, Flag::kFalse);
  EXPECT_EQ(m.windRangeMeasuredKn.lo, 7.1);
  EXPECT_EQ(m.tableRangeKn.hi, 16);
}

TEST(PolarMerge, WithoutAMeasuredBandTheTableRangeStandsIn) {
  const PolarRow rows[] = {stored(12, 6.0), stored(4, 3.0)};
  // The cast gives both list elements one type, without which the braced list would not compile in
  // a range-for.
  for (const ShippedPolar* t : {findShippedPolar("etchells"), static_cast<const ShippedPolar*>(nullptr)}) {
    const MergedPolar m = mergePolar(t, rows);
    EXPECT_EQ(m.windRangeMeasuredKn.lo, m.tableRangeKn.lo);
    EXPECT_EQ(m.windRangeMeasuredKn.hi, m.tableRangeKn.hi);
  }
  // The stored rows begin with 12, so the low end has to come from the smallest wind speed and not
  // from the first row given.
  EXPECT_EQ(mergePolar(nullptr, rows).tableRangeKn.lo, 4);
  EXPECT_EQ(mergePolar(nullptr, rows).rows.size(), 2u);
}

TEST(PolarTargets, InterpolatesInsideAndClampsAtTheEnds) {
  const auto dragon = rowsOf("Dragon");
  const auto mid = targetsAt(dragon, 11);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->v[kUpSpdKn], 5.11);
  EXPECT_EQ(mid->v[kTwsKn], 11);
  EXPECT_EQ(mid->extrapolated, Flag::kFalse);
  const auto high = targetsAt(dragon, 20);
  // Beyond the table the last row is returned with its own wind speed, not the 20 kn asked for;
  // the flag alone tells the caller that it was clamped.
  EXPECT_EQ(high->v[kTwsKn], 16);
  EXPECT_EQ(high->extrapolated, Flag::kTrue);
  // The first row's own wind speed still counts as inside the table, though the measured band
  // begins only at 7.1 kn.
  EXPECT_EQ(targetsAt(dragon, 6)->extrapolated, Flag::kFalse);
  EXPECT_EQ(targetsAt(dragon, 5)->extrapolated, Flag::kTrue);
  EXPECT_FALSE(targetsAt(dragon, kNaN));
  EXPECT_FALSE(targetsAt({}, 10));
}

TEST(PolarTargets, MeasuredRangeIncludesItsBounds) {
  const auto* dragon = findShippedPolar("dragon");
  EXPECT_EQ(insideMeasuredRange(dragon->windRangeMeasuredKn, 14.7), true);
  EXPECT_EQ(insideMeasuredRange(dragon->windRangeMeasuredKn, 14.8), false);
  // No answer is distinct from false: it stands for an unknown wind or a table without a measured
  // band.
  EXPECT_EQ(insideMeasuredRange(dragon->windRangeMeasuredKn, kNaN), std::nullopt);
  EXPECT_EQ(insideMeasuredRange(findShippedPolar("etchells")->windRangeMeasuredKn, 10), std::nullopt);
}

// The implied errors fit a reading error of 2 degrees or 0.2 kn divided by the sensitivity: 2 /
// 2.15 gives 0.9 and 0.2 / 0.015 gives 13.3. Above 2 kn the reading is ill-conditioned and loses
// its trust, while extrapolation alone does not cost it. The Dragon at 6.2 kn shows the extension
// past the end: (6.2 - 5.93) / 0.165 is about 1.6, so 16 becomes 17.6.
TEST(PolarReading, ReadsEachRouteBackwards) {
  struct Case {
    const char* cls;
    PolarField field;
    double v;
    double tws;
    bool extrapolated, ambiguous, trusted;
    // Holds the chosen reading too, lowest wind first; it is empty when the value was
    // extrapolated.
    std::vector<double> alternatives;
    double sensitivity, impliedError;
  } cases[] = {
      {"Dragon", kTackAngleDeg, 80, 11.4, false, false, true, {11.4}, 2.15, 0.9},
      {"J/70", kTackAngleDeg, 82, 13.4, false, true, false, {13.4, 16.8}, 0.7, 2.9},
      {"J/70", kUpSpdKn, 5.8, 16.0, false, false, false, {16.0}, 0.015, 13.3},
      {"Dragon", kUpSpdKn, 6.2, 17.6, true, false, true, {}, 0.165, 1.2},
      {"Dragon", kTackAngleDeg, 95, 4.5, true, false, true, {}, 2.15, 0.9},
  };
  for (const auto& c : cases) {
    const auto r = c.field == kUpSpdKn ? twsFromUpwindSpeed(rowsOf(c.cls), c.v) : twsFromTackAngle(rowsOf(c.cls), c.v);
    ASSERT_TRUE(r) << c.cls << " " << c.v;
    EXPECT_FALSE(r->b.outOfRange);
    // Compared exactly, so the readings must arrive already rounded to the decimals written in the
    // cases.
    EXPECT_EQ(r->twsKn, c.tws) << c.cls << " " << c.v;
    EXPECT_EQ(r->b.extrapolated, c.extrapolated) << c.v;
    EXPECT_EQ(r->b.ambiguous, c.ambiguous) << c.v;
    EXPECT_EQ(r->trusted, c.trusted) << c.v;
    EXPECT_EQ(r->b.alternatives, c.alternatives) << c.v;
    EXPECT_EQ(r->b.sensitivity, c.sensitivity) << c.v;
    EXPECT_EQ(r->b.impliedErrorKn, c.impliedError) << c.v;
    EXPECT_EQ(r->b.illConditioned, c.impliedError > 2) << c.v;
  }
  EXPECT_EQ(twsFromTackAngle(rowsOf("Dragon"), 80)->from, "tack angle");
  EXPECT_EQ(twsFromUpwindSpeed(rowsOf("Dragon"), 5)->from, "boat speed");
  EXPECT_EQ(twsFromDownwindSpeed(rowsOf("Dragon"), 5)->from, "downwind speed");
}

// At the end slope of 0.165, 6.8 kn would land about 5 kn of wind past the last row. Such a
// refusal still returns a result, with a NaN wind speed and a reason to show, unlike unusable
// input, which returns none.
TEST(PolarReading, RefusesFarOutsideTheTable) {
  const auto r = twsFromUpwindSpeed(rowsOf("Dragon"), 6.8);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->b.outOfRange);
  EXPECT_TRUE(std::isnan(r->twsKn));
  EXPECT_FALSE(r->trusted);
  // This range is in the observed quantity, boat speed here, whereas the reason text quotes the
  // table's wind speeds.
  EXPECT_EQ(r->b.tableRange.lo, 4.28);
  EXPECT_EQ(r->b.tableRange.hi, 5.93);
  EXPECT_EQ(r->b.reason, "observed upSpdKn of 6.8 lies too far outside this polar (6-16 kn) to read backwards");
}

TEST(PolarReading, NeedsTwoUsableRowsAndAFiniteValue) {
  // The second row has no upwind speed, which leaves a single usable row and no slope to read
  // along.
  PolarRow one[2] = {stored(8, 5), stored(10)};
  EXPECT_FALSE(twsFromUpwindSpeed(one, 5));
  EXPECT_FALSE(twsFromUpwindSpeed({}, 5));
  EXPECT_FALSE(twsFromUpwindSpeed(rowsOf("Dragon"), kNaN));
  // A flat pair: any value on it is the middle, with an infinite implied error.
  PolarRow flat[2] = {stored(8, 5), stored(10, 5)};
  const auto r = twsFromUpwindSpeed(flat, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->twsKn, 9);
  EXPECT_TRUE(std::isinf(r->b.impliedErrorKn));
  EXPECT_TRUE(r->b.illConditioned);
  // Beyond a flat end pair there is nothing to extrapolate from.
  EXPECT_FALSE(twsFromUpwindSpeed(flat, 6));
}

}  // namespace
}  // namespace selvane::wind
