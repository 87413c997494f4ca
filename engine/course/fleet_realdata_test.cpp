// Track cleaning on a real race: America's Cup 2013, race 19 (two AC72s at 5 Hz, above 40 kn at times). Honest fast
// sailing must not look like spikes, and a clean 5 Hz log is fully covered.
// The data sits outside the repository (/work/shared/real-data); the test is skipped where it is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/course/fleet_clean.h"
#include "engine/course/fleet_legs.h"
#include "engine/testing/nav_csv.h"

namespace selvane::course::fleet {
namespace {

EngineBoat readNav(const std::filesystem::path& file, const std::string& id) {
  EngineBoat b;
  b.id = id;
  b.sail = id;
  for (const testing::NavFix& f : testing::readNavCsv(file)) b.fixes.push_back({f.ts, f.lat, f.lon, f.sog, f.cog});
  return b;
}

// Both boats of the race, or nothing where the data is absent.
std::optional<RaceDoc> raceBoats(std::filesystem::path& dir) {
  dir = testing::ac34Race19Dir();
  if (!std::filesystem::exists(testing::ac34NavFile(dir, "NZL"))) return std::nullopt;
  RaceDoc doc;
  doc.boats.push_back(readNav(testing::ac34NavFile(dir, "NZL"), "NZL"));
  doc.boats.push_back(readNav(testing::ac34NavFile(dir, "USA"), "USA"));
  return doc;
}

TEST(CleanTracksOnARealRace, FastHonestSailingIsKept) {
  std::filesystem::path dir;
  std::optional<RaceDoc> boats = raceBoats(dir);
  if (!boats) GTEST_SKIP() << "no real data at " << dir;
  RaceDoc doc = *boats;
  const RaceDoc c = cleanTracks(doc);
  ASSERT_TRUE(c.cleaned);
  EXPECT_GT(c.cleaned->p99Kt, 35);
  EXPECT_LT(c.cleaned->p99Kt, 50);
  EXPECT_DOUBLE_EQ(c.cleaned->thresholdKt, 3 * c.cleaned->p99Kt);
  EXPECT_EQ(c.cleaned->rejected, 0);
  for (const auto& b : c.boats) {
    EXPECT_EQ(b.coveragePct, 100) << b.id;
    EXPECT_EQ(b.longestGapSec, 0) << b.id;
  }
}

// The whole engine on the same race, given the official start and a start line across the start gate (its mark stood at about 37.81710 N,
// 122.45495 W; the line is taken 200 m long, square to the reach the boats started on, which runs east): two boats
// are no fleet. No course is named and no mark made up; the warning says why.
TEST(CourseEngineOnARealRace, AMatchRaceIsNoFleetToNameACourseFrom) {
  std::filesystem::path dir;
  std::optional<RaceDoc> boats = raceBoats(dir);
  if (!boats) GTEST_SKIP() << "no real data at " << dir;
  RaceDoc doc = *boats;
  const geo::LatLon gate{37.817096, -122.454949};
  doc.facts.startLine = Line{geo::destinationPoint(gate.lat, gate.lon, 100, 0),
                             geo::destinationPoint(gate.lat, gate.lon, 100, 180)};
  doc.raceStage.gunTs = (13 * 3600 + 15 * 60) * 1000.0;  // the official start, 13:15:00 local
  const EngineDoc d = analyseRace(doc);
  EXPECT_TRUE(d.marks.empty());
  EXPECT_FALSE(d.course.letter);
  EXPECT_NE(std::find(d.warnings.begin(), d.warnings.end(),
                      "no wind axis — fewer than 5 boats turned at one place after the gun"),
            d.warnings.end());
}

}  // namespace
}  // namespace selvane::course::fleet
