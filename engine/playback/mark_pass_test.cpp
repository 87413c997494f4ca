// The mark-pass tests on a boat's own fixes: one whose heading dropped out (a course of 0) is read by the bearings it
// sailed, and gives what the same boat gives with its headings.
#include "engine/playback/mark_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "engine/testing/race_rows.h"

namespace selvane::playback::detail {
namespace {

using testing::at;

// One fix a second along `way` (metres east and north), 5 m a fix, each heading along its stretch or, without
// headings, 0 as the build reads an empty cell. The fixes from `silentFrom` for 6 s are not sent.
Fixes sailed(const std::vector<std::pair<double, double>>& way, bool headings, std::size_t silentFrom) {
  Fixes f;
  double t = 0;
  std::size_t n = 0;
  for (std::size_t k = 1; k < way.size(); ++k) {
    const double dx = way[k].first - way[k - 1].first, dy = way[k].second - way[k - 1].second;
    const int steps = static_cast<int>(std::ceil(std::hypot(dx, dy) / 5));
    const double heading = std::fmod(std::atan2(dx, dy) * 180 / M_PI + 360, 360);
    for (int i = k == 1 ? 0 : 1; i <= steps; ++i, ++n, t += 1000) {
      if (silentFrom > 0 && n >= silentFrom && n < silentFrom + 6) continue;
      const geo::LatLon p = at(way[k - 1].first + dx * i / steps, way[k - 1].second + dy * i / steps);
      f.push(t, p.lat, p.lon, headings ? heading : 0, 9.7, kNaN, kNaN, kNaN, 0);
    }
  }
  return f;
}

// A mark at (0, 0): the boat's distance from it at each fix.
auto nearMark(const Fixes& f) {
  return [&f](std::size_t j) {
    const geo::LatLon m = at(0, 0);
    return MarkNear{geo::distanceMeters(f.lat[j], f.lon[j], m.lat, m.lon), m};
  };
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(MarkPass, ABoatWithoutHeadingsIsReadByTheBearingsItSailed) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> way;  // the mark at (0, 0), the leg from (0, -1000)
    std::size_t seen;                            // where the rounding showed; 0: the fix nearest the mark
    std::size_t silentFrom;                      // 0: no gap
    bool comesBack;
    bool passed;
  };
  // Past the mark 20 m off heading north and on 30 m, it comes back down towards it (heading for it, no closer than it
  // was); across a gap on its straight course east-north-east over the mark; across the mark's line 80 m out, back
  // round it to port and down 30 m off (it passed where it came closest, the mark on its left); round the mark to
  // starboard and away south.
  const Case cases[] = {
      {"comes back", {{20, -60}, {20, 0}, {20, 30}, {18, 2}, {18, -40}}, 12, 0, true, true},
      {"straight across a gap", {{-60, -20}, {60, 20}}, 0, 14, false, true},
      {"overstands 80 m out", {{80, -100}, {80, 40}, {-30, 30}, {-30, -100}}, 20, 0, true, true},
      {"round the mark", {{-20, -200}, {-20, 0}, {5, 22}, {25, -3}, {25, -200}}, 0, 0, false, true},
  };
  for (const auto& c : cases) {
    const Fixes headed = sailed(c.way, true, c.silentFrom), bare = sailed(c.way, false, c.silentFrom);
    ASSERT_EQ(headed.size(), bare.size());
    std::size_t seen = c.seen;
    if (seen == 0)
      for (std::size_t j = 0; j < headed.size(); ++j)
        if (nearMark(headed)(j).dist < nearMark(headed)(seen).dist) seen = j;
    const double closest = nearMark(headed)(seen).dist;
    const auto back = comesBack(headed, nearMark(headed), seen, closest, 90);
    EXPECT_EQ(back.has_value(), c.comesBack) << c.name;
    EXPECT_EQ(comesBack(bare, nearMark(bare), seen, closest, 90), back) << c.name;
    for (std::size_t j = 1; j < headed.size(); ++j)
      EXPECT_EQ(straightAcrossGap(bare, j - 1, j), straightAcrossGap(headed, j - 1, j)) << c.name << " " << j;
    const MarkPass a = markPass(headed, nearMark(headed), at(0, -1000), 0, seen, closest + 45);
    const MarkPass b = markPass(bare, nearMark(bare), at(0, -1000), 0, seen, closest + 45);
    EXPECT_EQ(a.at.has_value(), c.passed) << c.name;
    EXPECT_EQ(a.at, b.at) << c.name;
    EXPECT_TRUE(same(a.ts, b.ts)) << c.name << " " << a.ts << " " << b.ts;
    EXPECT_EQ(a.shortOf, b.shortOf) << c.name;
  }
}

}  // namespace
}  // namespace selvane::playback::detail
