#include "engine/start/start_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace selvane::start {
namespace {

using wind::kNaN;
constexpr double kG = 1.7e12;
constexpr double kLat = 60, kLon = 25;
const double kLonPerM = 1 / (geo::kMetresPerDegLat * std::cos(kLat * std::numbers::pi / 180));

// A line 200 m long running east from the pin; the pre-start side is south of it.
geo::LatLon east(double m, double north = 0) { return {kLat + north / geo::kMetresPerDegLat, kLon + m * kLonPerM}; }
const StartLine kLine{east(200), east(0)};

// Fixes from (seconds after the gun, metres north of the line) pairs, 100 m along the line.
wind::FixStore boat(std::initializer_list<std::array<double, 2>> secNorth) {
  wind::FixStore f;
  for (const auto& [sec, north] : secNorth) {
    const auto p = east(100, north);
    f.ts.push_back(kG + sec * 1000);
    f.lat.push_back(p.lat);
    f.lon.push_back(p.lon);
    f.sog.push_back(4.567);
    f.cog.push_back(359.5);
  }
  return f;
}

struct Scenario {
  const char* what;
  wind::FixStore fixes;
  bool inTable;
  double secondsToLine;  // NaN: none
  bool over;
  int startClass;
};

TEST(StartAnalysis, EachBoatsCrossingAndClass) {
  Scenario cases[] = {
      // -0.5 m at 5 s to +2 m at 6 s: a fifth of the way.
      {"crosses 5.2 s after the gun", boat({{-1, -10}, {0, -5}, {5, -0.5}, {6, 2}}), true, 5.2, false, 0},
      {"crosses between fixes after 300 s", boat({{0, -50}, {301, -1}, {302, 1}}), true, kNaN, false, 2},
      // Exactly on the line counts as the pre-start side.
      {"dipped 6 s before the gun", boat({{-7, -2}, {-6, 0}, {-5, 3}, {0, 5}}), true, -6, true, 1},
      {"never returns", boat({{-20, 10}, {0, 20}, {10, 30}}), true, kNaN, true, 2},
      {"nearest fix 31 s away", boat({{-31, -5}, {40, 5}}), false, kNaN, false, 2},
      // Within 30 s the boat stays in the table; its side comes from the fixes either side of the gap.
      {"nearest fix 30 s away", boat({{-30, -5}, {40, 5}}), true, 5, false, 0},
      {"crosses 0.1 s after the gun, fixes 0.6 s before and 0.4 s after", boat({{-0.6, -4.2}, {0.4, 1.8}}), true,
       0.1, false, 0},
      {"crosses 0.3 s before the gun, fixes 0.6 s before and 0.4 s after",
       boat({{-1.6, -6.5}, {-0.6, -1.5}, {0.4, 3.5}, {1.4, 8.5}}), true, -0.3, true, 1},
      {"the same after a dip 41 s before the gun",
       boat({{-42, -1}, {-41, 1}, {-40, -1}, {-1.6, -6.5}, {-0.6, -1.5}, {0.4, 3.5}}), true, -0.3, true, 1},
      {"no fix within 6 s of the gun, crosses 6.6 s after it", boat({{-6, -6}, {6, -0.6}, {8, 1.4}}), true, 6.6,
       false, 0},
      {"over 10 s before the gun, then a 60 s hole", boat({{-11, -1}, {-10, 1}, {50, 200}}), true, -10.5, true, 1},
      {"last fix 4 s before the gun", boat({{-5, -6}, {-4, -5}}), true, kNaN, false, 2},
  };
  for (const auto& c : cases) {
    const StartTrack t{c.fixes};
    const auto facts = analyseStart({&t, 1}, kG, kLine);
    ASSERT_EQ(facts.size(), c.inTable ? 1u : 0u) << c.what;
    if (!c.inTable) continue;
    const auto& s = facts[0];
    EXPECT_EQ(s.isOver, c.over) << c.what;
    EXPECT_EQ(s.startClass, c.startClass) << c.what;
    EXPECT_EQ(std::isnan(s.secondsToLine), std::isnan(c.secondsToLine)) << c.what;
    // Distance, speed and distances to the ends only from a fix within 5 s of the gun.
    const bool close = std::any_of(c.fixes.ts.begin(), c.fixes.ts.end(), [](double ts) { return std::fabs(ts - kG) <= 5000; });
    EXPECT_EQ(std::isnan(s.dtlAtGun), !close) << c.what;
    EXPECT_EQ(std::isnan(s.metresFromPin), !close) << c.what;
    EXPECT_EQ(std::isnan(s.sogAtGun), !close) << c.what;
    if (!std::isnan(c.secondsToLine)) {
      EXPECT_NEAR(s.secondsToLine, c.secondsToLine, 0.011) << c.what;
    }
  }
}

TEST(StartAnalysis, FactsAtTheGun) {
  const auto f = boat({{-1, -12}, {0, 0.04}, {1, 2}});
  const StartTrack t{f, false, false, true, kG + 12500};
  const auto s = analyseStart({&t, 1}, kG, kLine).at(0);
  EXPECT_TRUE(s.isOver);
  EXPECT_EQ(s.dtlAtGun, 0);
  EXPECT_FALSE(std::signbit(s.dtlAtGun));
  EXPECT_EQ(s.sogAtGun, 4.57);
  EXPECT_EQ(s.cogAtGun, 360);
  EXPECT_EQ(s.metresFromPin, 100);
  EXPECT_EQ(s.metresFromRc, 100);
  EXPECT_EQ(s.ocsClearedAfterSec, 12.5);
  // -12 m at -1 s to +0.04 m at the gun: crossed 3 ms before it, which rounds to 0 (never -0).
  EXPECT_EQ(s.secondsToLine, 0);
  EXPECT_FALSE(std::signbit(s.secondsToLine));
  for (const double clear : {std::numeric_limits<double>::infinity(), 0.0, kNaN}) {
    const StartTrack u{f, false, false, true, clear};
    EXPECT_TRUE(std::isnan(analyseStart({&u, 1}, kG, kLine).at(0).ocsClearedAfterSec));
  }
}

TEST(StartAnalysis, TheWalkStopsAfterSixtySeconds) {
  // The fix at exactly G + 60 s is compared; the position at the gun is the one 2 s before (the next is too far).
  const auto f = boat({{-2, -5}, {60, -5}, {61, 5}});
  const StartTrack t{f};
  const auto facts = analyseStart({&t, 1}, kG, kLine);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_NEAR(facts[0].secondsToLine, 60.5, 1e-9);
}

TEST(StartAnalysis, RanksByClassAndKeepsTrackOrderOnTies) {
  const wind::FixStore fx[] = {
      boat({{0, 10}}),                                // 0: over, never returns: class 2
      boat({{-3, -1}, {-2, 1}, {0, 5}}),              // 1: over, crossed -2.5 s: class 1
      boat({{-11, -1}, {-10, 1}, {0, 5}}),            // 2: over, crossed -10.5 s: class 1
      boat({{0, -5}, {4, -1}, {5, 1}}),               // 3: crossed 4.5 s: class 0
      boat({{0, -5}, {2, -1}, {3, 1}}),               // 4: crossed 2.5 s: class 0
      boat({{0, -5}}),                                // 5: no crossing: class 2
      boat({{0, -5}, {4, -1}, {5, 1}}),               // 6: ties with 3
  };
  std::vector<StartTrack> tracks;
  for (const auto& f : fx) tracks.push_back({f});
  tracks.push_back({fx[3], true});  // a mark: skipped
  const auto facts = analyseStart(tracks, kG, kLine);
  std::vector<size_t> order;
  for (const auto& s : facts) order.push_back(s.track);
  EXPECT_EQ(order, (std::vector<size_t>{4, 3, 6, 1, 2, 0, 5}));
  for (size_t i = 0; i < facts.size(); ++i) EXPECT_EQ(facts[i].startRank, static_cast<int>(i + 1));
}

TEST(StartAnalysis, BackwardSearchTakesTheLatestDip) {
  const auto f = boat({{-20, -1}, {-19, 1}, {-8, 1}, {-7, -1}, {-4, -1}, {-3, 1}, {0, 3}});
  const StartTrack t{f};
  EXPECT_NEAR(analyseStart({&t, 1}, kG, kLine).at(0).secondsToLine, -3.5, 1e-9);
}

TEST(LineBias, SquareBiasedAndShortLines) {
  // The windward mark straight upwind (north) of the middle of a square line.
  const auto mark = east(100, 1000);
  const auto sq = lineBias(kLine, mark);
  ASSERT_TRUE(sq);
  EXPECT_EQ(sq->favouredEnd, "square");
  EXPECT_EQ(sq->gainMeters, 0);
  EXPECT_EQ(sq->biasDeg, 0);
  EXPECT_EQ(sq->lengthMeters, 200);
  EXPECT_EQ(sq->windAxisDeg, 0);
  // The axis turned towards the committee (east) end by 2 degrees: the committee end lies 6.98 m upwind.
  struct Case {
    double turnDeg;
    std::string_view end;
    double gain;
  } cases[] = {{2, "committee", 7}, {1, "square", 3}, {-2, "pin", 7}};
  for (const auto& c : cases) {
    const double a = c.turnDeg * std::numbers::pi / 180;
    const auto b = lineBias(kLine, east(100 + 10000 * std::sin(a), 10000 * std::cos(a)));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->favouredEnd, c.end) << c.turnDeg;
    EXPECT_EQ(b->gainMeters, c.gain) << c.turnDeg;
    EXPECT_NEAR(b->biasDeg, std::fabs(c.turnDeg), 0.05) << c.turnDeg;
  }
  EXPECT_FALSE(lineBias({east(0.9), east(0)}, mark));
  EXPECT_FALSE(lineBias(kLine, std::nullopt));
}

}  // namespace
}  // namespace selvane::start
