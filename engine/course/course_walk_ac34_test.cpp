// The course walk on a real race: America's Cup 2013, race 19 (two AC72s at 5 Hz), against the official rounding times
// (logged to the second; the walk lands within 2 to 7 s of them).
// The data sits outside the repository (/work/shared/real-data); the test is skipped where it is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/course/course_walk.h"
#include "engine/course/zones.h"
#include "engine/testing/nav_csv.h"

namespace selvane::course {
namespace {

struct Nav {
  std::vector<double> ts, lat, lon, cog, sog;
  FixColumns view() const { return {ts, lat, lon, cog, sog}; }
};

Nav readNav(const std::filesystem::path& file) {
  Nav nav;
  for (const testing::NavFix& f : testing::readNavCsv(file)) {
    nav.ts.push_back(f.ts);
    nav.lat.push_back(f.lat);
    nav.lon.push_back(f.lon);
    nav.cog.push_back(f.cog);
    nav.sog.push_back(f.sog);
  }
  return nav;
}

double clock(int h, int m, int s) { return ((h * 60 + m) * 60 + s) * 1000.0; }

TEST(WalkCourseOnARealRace, RoundingTimesMatchTheOfficialLog) {
  const std::filesystem::path dir = testing::ac34Race19Dir();
  if (!std::filesystem::exists(testing::ac34NavFile(dir, "NZL"))) GTEST_SKIP() << "no real data at " << dir;

  // Course marks as the race definition at the start gives them (compound-mark targets); the gates' two ends share
  // one target there.
  const auto pos = [](double lat, double lon) { return RolePosition{lat, lon, "", std::nullopt}; };
  const PositionsByRole positions{
      {"wing", pos(37.812768, -122.450592)},        // reaching mark ("Mark 1" in the log)
      {"left_gate", pos(37.823036, -122.400648)},   // leeward gate ("Mark 2")
      {"right_gate", pos(37.823036, -122.400648)},
      {"mark3p", pos(37.813605, -122.462881)},      // windward gate ("Mark 3")
      {"mark3s", pos(37.813605, -122.462881)},
      {"mark5", pos(37.823036, -122.400648)},       // leeward gate again, starboard end only ("Mark 4")
  };
  const std::vector<std::string> seq{"wing", "left_gate", "right_gate", "mark3p", "mark3s", "mark5", "finish"};
  const auto course = buildCourseMarks(positions, std::span<const std::string>(seq));
  ASSERT_EQ(course.size(), 4u);

  const double gun = clock(13, 15, 0);
  const struct {
    const char* boat;
    std::vector<double> official;
  } boats[] = {
      {"NZL", {clock(13, 15, 31), clock(13, 20, 0), clock(13, 32, 0), clock(13, 37, 48)}},
      {"USA", {clock(13, 15, 38), clock(13, 20, 3), clock(13, 31, 34), clock(13, 37, 10)}},
  };
  for (const auto& b : boats) {
    const Nav nav = readNav(testing::ac34NavFile(dir, b.boat));
    ASSERT_GT(nav.ts.size(), 10000u);
    // From the gun on, as the race build walks it.
    std::size_t first = 0;
    while (first < nav.ts.size() && nav.ts[first] < gun) ++first;
    const Nav& all = nav;
    const std::size_t n = all.ts.size() - first;
    const FixColumns fromGun{std::span(all.ts).subspan(first, n), std::span(all.lat).subspan(first, n),
                             std::span(all.lon).subspan(first, n), std::span(all.cog).subspan(first, n),
                             std::span(all.sog).subspan(first, n)};
    RoundingOptions o;
    o.gunTs = gun;
    const CourseWalk walk = walkCourse(fromGun, course, o);
    ASSERT_EQ(walk.roundings.size(), 4u) << b.boat;
    EXPECT_EQ(walk.reached, 4u);
    for (std::size_t k = 0; k < 4; ++k) {
      const Rounding& r = walk.roundings[k];
      EXPECT_TRUE(r.witnessed) << b.boat << " mark " << k + 1;
      EXPECT_NEAR(r.ts, b.official[k], 10000) << b.boat << " mark " << k + 1 << " " << r.how;
    }
    EXPECT_EQ(walk.legs.size(), 4u);  // every mark rounded: no open leg

    // Leg 2 is a run with one gybe each at the course limit (the log notes it at about 13:18:16): exactly one turn
    // between the turns of the two roundings.
    const auto turns = detectTurns(fromGun);
    const double from = walk.roundings[0].ts + 20000, to = walk.roundings[1].ts - 20000;
    const auto onLeg2 = std::count_if(turns.begin(), turns.end(), [&](const Turn& t) { return t.ts > from && t.ts < to; });
    EXPECT_EQ(onLeg2, 1) << b.boat;
  }
}

}  // namespace
}  // namespace selvane::course
