// The derived wind on a real race against the wind the course's instruments measured: America's Cup 2013, race 19
// (two AC72s at 5 Hz). The data sits outside the repository (/work/shared/real-data); the test is skipped where it is
// absent.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/angles.h"
#include "engine/testing/nav_csv.h"
#include "engine/testing/sailing_fixture.h"
#include "engine/wind/derivation.h"

namespace selvane::wind {
namespace {

constexpr double kGun = (13 * 3600 + 15 * 60) * 1000.0;  // the official start, 13:15:00 local

// A mark of the official course (race.xml), held where it was laid for the whole log.
FixStore laidMark(double lat, double lon) { return testing::laidMark(lat, lon, kGun - 3600000, kGun + 3600000); }

// The race opens with a reach and a run, so its first turns after the gun are gybes. With its course, the start line
// (Mark0 to Mark1) and the windward gate (Mark4) say which end of the wind is upwind whatever the gun; without it, the
// turns themselves do: the boats come off their foils in a tack and gybe on them. Two boats give a step two or three
// tacks; a step is held to the measured wind over its window within 12 degrees.
TEST(DerivedWindOnARealRace, TheWindIsTheRightWayRoundWhateverTheGunWithOrWithoutTheCourse) {
  const auto dir = testing::ac34Race19Dir();
  if (!std::filesystem::exists(testing::ac34NavFile(dir, "NZL"))) GTEST_SKIP() << "no real data at " << dir;
  std::vector<FixStore> boats(2);
  std::vector<std::pair<double, double>> measured;  // (ts, direction)
  const char* names[] = {"NZL", "USA"};
  for (size_t i = 0; i < 2; ++i) {
    for (const testing::NavFix& f : testing::readNavCsv(testing::ac34NavFile(dir, names[i]))) {
      boats[i].ts.push_back(f.ts);
      boats[i].lat.push_back(f.lat);
      boats[i].lon.push_back(f.lon);
      boats[i].cog.push_back(f.cog);
      boats[i].sog.push_back(f.sog);
      if (i == 0 && std::isfinite(f.courseWindDeg)) measured.emplace_back(f.ts, f.courseWindDeg);
    }
  }
  const FixStore committee = laidMark(37.820190, -122.456763), pin = laidMark(37.817096, -122.454949),
                 windward = laidMark(37.813605, -122.462881);
  for (const bool withCourse : {true, false}) {
    for (const double offsetSec : {-540.0, 0.0, 240.0}) {
      const double gun = kGun + offsetSec * 1000;
      std::vector<WindTrack> tracks;
      for (size_t i = 0; i < 2; ++i) {
        WindTrack t;
        t.sail = names[i];
        t.fixes = boats[i];
        t.legs[0] = {gun, boats[i].ts.back()};
        tracks.push_back(t);
      }
      if (withCourse) {
        tracks.push_back(testing::courseMark(committee, CourseRole::kCommitteeEnd));
        tracks.push_back(testing::courseMark(pin, CourseRole::kPinEnd));
        tracks.push_back(testing::courseMark(windward, CourseRole::kWindwardMark));
      }
      const std::string what = std::string(withCourse ? "with" : "without") + " the course, gun " +
                               std::to_string(static_cast<int>(offsetSec)) + " s out";
      const auto dw = estimateWind(tracks, gun, {.stepSec = 120, .halfWindowSec = 300, .minSamples = 2}, nullptr);
      ASSERT_TRUE(dw && dw->ok) << what;
      int steps = 0;
      for (const auto& s : dw->series) {
        if (!s.hasTacks) continue;
        ++steps;
        const double t = gun + s.tSec * 1000;
        std::vector<double> window;
        for (const auto& [ts, d] : measured) {
          if (ts >= t - 300000 && ts <= t + 300000) window.push_back(d);
        }
        EXPECT_LT(std::fabs(core::angleDiffDeg(s.twdTacks, circMean(window))), 12) << what << ", at " << s.tSec;
      }
      EXPECT_GT(steps, 3) << what;
    }
  }
}

}  // namespace
}  // namespace selvane::wind
