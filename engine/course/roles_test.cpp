/*
 * Checks the role tables for consistency and the role helpers and playback start for their
 * results. The table tests walk the real catalogue and course letters, so a new entry is covered
 * without a new case, though the expected catalogue size must be raised with it. The other tests
 * compare fixed inputs, including unknown roles and missing times.
 */
#include "engine/course/roles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace selvane::course {
namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

TEST(MarkRoles, LabelsCarryTheMarkNumberWhenThereIsOne) {
  const struct {
    const char* role;
    const char* label;
  } cases[] = {
      {"top", "Mark 1 — Windward"},
      {"left_gate", "Mark 4p — Leeward gate, port"},
      {"offset2", "Mark 1a — Offset (2nd beat)"},
      {"pin", "Start line, pin end"},
      {"reference", "Reference (display only)"},
      {"coach", "coach"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(markRoleLabel(c.role), c.label) << c.role;
}

TEST(MarkRoles, CatalogueIsCompleteAndUnique) {
  std::set<std::string_view> seen;
  // Insertion fails on a duplicate role, which findMarkRole would hide by returning the first
  // match.
  for (const auto& r : MARK_ROLES) EXPECT_TRUE(seen.insert(r.role).second) << r.role;
  EXPECT_EQ(seen.size(), 18u);
  for (auto role : kRoundingRoles) {
    // Must be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(findMarkRole(role), nullptr) << role;
    EXPECT_NE(findMarkRole(role)->kind, "line");
  }
}

TEST(CourseLetters, EverySequenceEndsInFinishAndUsesCataloguedRoles) {
  for (const auto& l : COURSE_LETTERS) {
    // Stops the test before back() is called on an empty span, which is undefined.
    ASSERT_FALSE(l.sequence.empty());
    EXPECT_EQ(l.sequence.back(), kFinishRole) << l.letter;
    // Leaves out the last entry, because "finish" is not in the catalogue.
    for (std::size_t i = 0; i + 1 < l.sequence.size(); ++i) EXPECT_NE(findMarkRole(l.sequence[i]), nullptr);
  }
  EXPECT_EQ(courseLetterSequence("OW").size(), 10u);
  EXPECT_TRUE(courseLetterSequence("X").empty());
  EXPECT_TRUE(courseLetterSequence("l").empty());
}

TEST(MarkRoles, FallbackPartnersAndNames) {
  EXPECT_EQ(roleFallback("top3"), "top2");
  EXPECT_EQ(roleFallback("wing2"), "wing");
  EXPECT_FALSE(roleFallback("top"));
  EXPECT_EQ(gatePartner("mark3s"), "mark3p");
  EXPECT_EQ(gatePartner("left_gate"), "right_gate");
  EXPECT_FALSE(gatePartner("top"));
  EXPECT_EQ(courseMarkName("top3"), "Mark 1");
  EXPECT_EQ(courseMarkName("right_gate"), "Mark 4 gate");
  EXPECT_EQ(courseMarkName("mark3p"), "Mark 3 gate");
  EXPECT_EQ(courseMarkName("pin"), "pin");
}

TEST(PlaybackStartTs, TwoMinutesBeforeTheGunButNotBeforeTheData) {
  // Whole milliseconds of this size are exact in a double, so the results can be compared with
  // EXPECT_EQ.
  const double T = 1.7e12;
  const struct {
    double gun, first, fallback, want;
  } cases[] = {
      {T, T - 50000, kNone, T - 50000},
      {T, T - 300000, kNone, T - 120000},
      {T, kNone, T + 5, T - 120000},
      {T, std::numeric_limits<double>::infinity(), kNone, T - 120000},
      {kNone, T, T - 10, T},
      {kNone, T - 10, T, T},
      {kNone, kNone, T, T},
      {kNone, T, kNone, T},
      {kNone, kNone, kNone, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(playbackStartTs(c.gun, c.first, c.fallback), c.want) << c.gun << " " << c.first << " " << c.fallback;
  }
}

}  // namespace
}  // namespace selvane::course
