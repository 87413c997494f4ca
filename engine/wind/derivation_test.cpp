#include "engine/wind/derivation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/core/angles.h"
#include "engine/testing/sailing_fixture.h"
#include "engine/testing/vectors.h"

namespace selvane::wind {
namespace {

constexpr double kGun = 1.7e12;

// Fixes from (seconds after the gun, course, speed) triples.
FixStore fixes(std::initializer_list<std::array<double, 3>> rows) {
  FixStore f;
  for (const auto& r : rows) {
    f.ts.push_back(kGun + r[0] * 1000);
    f.lat.push_back(60);
    f.lon.push_back(25);
    f.cog.push_back(r[1]);
    f.sog.push_back(r[2]);
  }
  return f;
}

// n fixes one every stepSec from t0 on one course.
void run(FixStore& f, double t0, int n, double stepSec, double cog, double sog = 5) {
  for (int i = 0; i < n; ++i) {
    f.ts.push_back(kGun + (t0 + i * stepSec) * 1000);
    f.lat.push_back(60);
    f.lon.push_back(25);
    f.cog.push_back(cog);
    f.sog.push_back(sog);
  }
}

TEST(StraightSegments, KeepOnlyLongEnoughRunsOfEnoughFixes) {
  struct Case {
    const char* what;
    int n;
    double stepSec;
    size_t kept;
  } cases[] = {
      {"4 fixes over 40 s", 4, 40.0 / 3, 0},
      {"5 fixes over 20 s", 5, 5, 1},
      {"5 fixes over 19 s", 5, 4.75, 0},
  };
  for (const auto& c : cases) {
    FixStore f;
    run(f, 0, c.n, c.stepSec, 45);
    EXPECT_EQ(straightSegments(f, 0, f.size(), kTackConfig).size(), c.kept) << c.what;
  }
}

TEST(StraightSegments, SpreadIsMeasuredFromTheFirstCourse) {
  // 40, 49, 31 spans 18 degrees (kept as one); 40, 49, 30.9 spans 18.1 and splits.
  FixStore one = fixes({{0, 40, 5}, {5, 49, 5}, {10, 31, 5}, {15, 40, 5}, {20, 40, 5}});
  EXPECT_EQ(straightSegments(one, 0, one.size(), kTackConfig).size(), 1u);
  FixStore split = fixes({{0, 40, 5}, {5, 49, 5}, {10, 30.9, 5}, {15, 40, 5}, {20, 40, 5}});
  EXPECT_EQ(straightSegments(split, 0, split.size(), kTackConfig).size(), 0u);
}

TEST(StraightSegments, SlowOrCourselessFixesCloseTheSegment) {
  for (const double bad : {1.9, kNaN}) {
    FixStore f;
    run(f, 0, 6, 5, 40);
    run(f, 30, 1, 5, std::isnan(bad) ? kNaN : 40, std::isnan(bad) ? 5 : bad);
    run(f, 35, 6, 5, 40);
    const auto segs = straightSegments(f, 0, f.size(), kTackConfig);
    ASSERT_EQ(segs.size(), 2u) << bad;
    EXPECT_EQ(segs[0].t1, kGun + 25000);
    EXPECT_EQ(segs[1].t0, kGun + 35000);
    EXPECT_DOUBLE_EQ(segs[0].sog, 5);
  }
}

TEST(Manoeuvres, TurnAndGapLimits) {
  struct Case {
    const char* what;
    const SearchConfig* cfg;
    double cogIn, cogOut, gapSec;
    bool found;
  } cases[] = {
      {"tack of 54 degrees", &kTackConfig, 30, 336, 10, false},
      {"tack of 55 degrees", &kTackConfig, 30, 335, 10, true},
      {"tack of 100 degrees", &kTackConfig, 50, 310, 10, true},
      {"tack of 101 degrees", &kTackConfig, 50, 309, 10, false},
      {"gybe of 71 degrees", &kGybeConfig, 210, 139, 10, false},
      {"gybe of 40 degrees", &kGybeConfig, 200, 160, 10, true},
      {"gap of 45 s", &kTackConfig, 40, 320, 45, true},
      {"gap of 46 s", &kTackConfig, 40, 320, 46, false},
  };
  for (const auto& c : cases) {
    FixStore f;
    run(f, 0, 7, 5, c.cogIn);
    run(f, 30 + c.gapSec, 7, 5, c.cogOut);
    const auto segs = straightSegments(f, 0, f.size(), *c.cfg);
    ASSERT_EQ(segs.size(), 2u) << c.what;
    const auto ms = manoeuvresBetween(segs, *c.cfg, "7");
    ASSERT_EQ(ms.size(), c.found ? 1u : 0u) << c.what;
    if (c.found) {
      EXPECT_EQ(ms[0].sail, "7");
      EXPECT_DOUBLE_EQ(ms[0].gapSec, c.gapSec);
      EXPECT_DOUBLE_EQ(ms[0].ts, kGun + (30 + 30 + c.gapSec) / 2 * 1000);
    }
  }
}

TEST(Manoeuvres, GybesPointTheWindAwayFromTheirAxis) {
  FixStore f;
  run(f, 0, 7, 5, 200);
  run(f, 40, 7, 5, 160);
  const auto ms = manoeuvresBetween(straightSegments(f, 0, f.size(), kGybeConfig), kGybeConfig, "g");
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_NEAR(ms[0].axis, 180, 1e-9);
  EXPECT_NEAR(ms[0].twd, 0, 1e-9);
  EXPECT_NEAR(ms[0].angle, 40, 1e-9);
}

// One boat per turn angle, each with one tack on its beat (leg 1).
struct OneTackBoats {
  std::vector<FixStore> fx;
  std::vector<WindTrack> tracks;
  explicit OneTackBoats(std::initializer_list<double> angles, double tackAtSec = 100) {
    fx.reserve(angles.size());
    for (double a : angles) {
      FixStore& f = fx.emplace_back();
      run(f, tackAtSec - 45, 10, 4, a / 2);
      run(f, tackAtSec + 9, 10, 4, 360 - a / 2);
      WindTrack t;
      t.sail = std::to_string(tracks.size() + 1);
      t.fixes = f;
      t.legs[0] = {f.ts.front(), f.ts.back()};
      tracks.push_back(t);
    }
  }
};

TEST(CollectManoeuvres, DropsTurnsFarFromTheFleetsMedian) {
  OneTackBoats fleet({80, 82, 84, 86, 88, 110, 99});
  const auto c = collectManoeuvres(fleet.tracks, kTackConfig);
  ASSERT_EQ(c.turns.size(), 6u);  // median 86: 110 goes, 99 stays
  for (const auto& m : c.turns) EXPECT_NE(m.sail, "6");
}

TEST(CollectManoeuvres, SkipsMarksShortWindowsAndMissingLegs) {
  OneTackBoats fleet({80, 80, 80, 80});
  fleet.tracks[0].isMark = true;
  fleet.tracks[1].legs[0] = {};
  // Boat 3's leg window from its 4th fix: 7 fixes (24 s) before the tack and 7 or 8 after it, enough for a
  // straight run on either side, so only the window's fix count decides.
  const std::vector<double>& ts = fleet.fx[2].ts;
  struct Case {
    size_t fixes;
    size_t turns;
  } cases[] = {{14, 1}, {15, 2}};
  for (const auto& c : cases) {
    fleet.tracks[2].legs[0] = {ts[3], ts[3 + c.fixes - 1]};
    EXPECT_EQ(collectManoeuvres(fleet.tracks, kTackConfig).turns.size(), c.turns) << c.fixes << " fixes";
  }
}

TEST(EstimateWind, NeedsTracksGunAndEnoughManoeuvres) {
  OneTackBoats six({80, 80, 80, 80, 80, 80});
  EXPECT_FALSE(estimateWind({}, kGun, {}, nullptr));
  EXPECT_FALSE(estimateWind(six.tracks, 0, {}, nullptr));
  const auto ok = estimateWind(six.tracks, kGun, {}, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);  // six tacks and no gybes pass
  EXPECT_EQ(ok->gybes, 0);
  ASSERT_EQ(ok->series.size(), 1u);  // last manoeuvre at 100 s: only the step at 0
  EXPECT_EQ(ok->series[0].nTacks, 6);
  EXPECT_NEAR(ok->twd, 0, 0.05 + 1e-9);
  EXPECT_TRUE(ok->hasPolar == false && std::isnan(ok->series[0].twsKn) && !ok->series[0].twsTrusted);
  EXPECT_FALSE(ok->twsRangeKn);
  EXPECT_FALSE(ok->twsInsideMeasuredRange);
  EXPECT_FALSE(ok->twsMeanInsideMeasuredRange);

  OneTackBoats five({80, 80, 80, 80, 80});
  const auto few = estimateWind(five.tracks, kGun, {}, nullptr);
  ASSERT_TRUE(few);
  EXPECT_FALSE(few->ok);
  EXPECT_EQ(few->tacks, 5);
}

TEST(EstimateWind, StepWindowsIncludeTheirBounds) {
  struct Case {
    double tackAtSec;
    size_t steps;
    int nTacksAtZero;
  } cases[] = {{-299, 0, 0}, {-301, 0, 0}};
  // Every manoeuvre before the gun: an empty series, still ok.
  for (const auto& c : cases) {
    OneTackBoats fleet({80, 80, 80, 80, 80, 80}, c.tackAtSec);
    const auto dw = estimateWind(fleet.tracks, kGun, {}, nullptr);
    ASSERT_TRUE(dw && dw->ok);
    EXPECT_EQ(dw->series.size(), c.steps);
  }
  // Five tacks at the gun plus one 299 s before give a step 0 of six; 301 s before leaves it without a direction.
  for (const auto& [early, n] : {std::pair{-299.0, 6}, std::pair{-301.0, 5}}) {
    OneTackBoats fleet({80, 80, 80, 80, 80}, 10);
    OneTackBoats one({80}, early);
    auto tracks = fleet.tracks;
    tracks.push_back(one.tracks[0]);
    const auto dw = estimateWind(tracks, kGun, {}, nullptr);
    ASSERT_TRUE(dw && dw->ok);
    ASSERT_EQ(dw->series.size(), 1u);
    EXPECT_EQ(dw->series[0].hasTacks, n == 6) << early;
  }
}

// One boat a set of fixes, each sailing what `sail` writes into them, searched over its whole track.
template <class Sail>
std::vector<WindTrack> boatsSailing(std::vector<FixStore>& fx, Sail sail) {
  std::vector<WindTrack> tracks;
  for (size_t i = 0; i < fx.size(); ++i) {
    sail(fx[i], i);
    WindTrack t;
    t.sail = std::to_string(i + 1);
    t.fixes = fx[i];
    t.legs[0] = {fx[i].ts.front(), fx[i].ts.back()};
    tracks.push_back(t);
  }
  return tracks;
}

// Seven boats tack once at 100 s, each on a wind that shifted between its two boards, so their tacks read 76 and
// 84 degrees about a true 80; out of each tack they take 12 s to get from 3 back up to 6 kn.
TEST(EstimateWind, ReadsTheStepAsTheFleetSailedIt) {
  std::vector<FixStore> fx(7);
  const double angles[] = {76, 76, 76, 84, 84, 84, 84};
  const auto tracks = boatsSailing(fx, [&](FixStore& f, size_t i) {
    run(f, 55, 10, 4, angles[i] / 2, 6);
    run(f, 109, 4, 4, 360 - angles[i] / 2, 3);
    run(f, 125, 6, 4, 360 - angles[i] / 2, 6);
  });
  const auto dw = estimateWind(tracks, kGun, {}, nullptr);
  ASSERT_TRUE(dw && dw->ok);
  ASSERT_EQ(dw->series.size(), 1u);
  const WindSample& s = dw->series[0];
  EXPECT_EQ(s.nTacks, 7);
  EXPECT_EQ(s.tackAngle, 80.6);  // the median would read 84, 4 degrees off
  EXPECT_EQ(s.upSpdP75, 6);      // from the whole run after the tack, 4.8
}

// Seven boats sail two boards of two and a half minutes close-hauled, 40 degrees off a wind that veers 3 degrees a
// minute, and all tack the same way at 100 s: the boards' mean courses lie 78 s either side of the tack and read the
// tack 88 degrees; the courses sailed next to the tack read it as sailed.
TEST(EstimateWind, ReadsATackBetweenTheCoursesNextToIt) {
  std::vector<FixStore> fx(7);
  const auto wind = [](double tSec) { return 200 + 0.05 * tSec; };
  const auto tracks = boatsSailing(fx, [&](FixStore& f, size_t) {
    for (double t = -50; t <= 96; t += 2) run(f, t, 1, 2, wind(t) - 40);
    for (double t = 104; t <= 250; t += 2) run(f, t, 1, 2, wind(t) + 40);
  });
  const auto dw = estimateWind(tracks, kGun, {}, nullptr);
  ASSERT_TRUE(dw && dw->ok);
  ASSERT_FALSE(dw->series.empty());
  const WindSample& s = dw->series[0];
  EXPECT_EQ(s.nTacks, 7);
  EXPECT_NEAR(dw->tackList[0].angle, 87.8, 0.5);  // the boards' mean courses
  EXPECT_NEAR(s.tackAngle, 80, 1.5);
}

PolarReading readingOf(double tws, bool trusted, double impliedErrorKn = 1) {
  PolarReading r;
  r.twsKn = tws;
  r.trusted = trusted;
  r.b.impliedErrorKn = impliedErrorKn;
  return r;
}
PolarReading outOfRange() {
  PolarReading r;
  r.b.outOfRange = true;
  return r;
}

TEST(CombineRoutes, CrossChecksTheTwoReadings) {
  struct Case {
    std::optional<PolarReading> speed, angle;
    double tws, gap;
    bool trusted;
    std::string_view why;
  } cases[] = {
      {readingOf(10.2, true), readingOf(12.6, true), 11.4, -2.4, false, kWhyDisagree},
      {readingOf(10.1, true), readingOf(12.1, true), 11.1, -2.0, true, ""},
      // The finer route counts four times the coarser (a tack angle read at 2 kn a degree against an upwind speed
      // read at 1 kn a fifth of a knot), but a cross-checked answer stays within 1 kn of each route.
      {readingOf(10.0, true, 1.0), readingOf(11.0, true, 2.0), 10.2, -1.0, true, ""},
      {readingOf(10.0, true, 2.0), readingOf(11.0, true, 1.0), 10.8, -1.0, true, ""},
      {readingOf(10.0, true, 1.0), readingOf(12.0, true, 2.0), 11.0, -2.0, true, ""},
      {readingOf(10.0, true, 2.0), readingOf(12.0, true, 1.0), 11.0, -2.0, true, ""},
      {readingOf(10.0, true), readingOf(12.0, false), 10.0, -2.0, false, kWhyOneUnusable},
      {readingOf(10.0, true), outOfRange(), 10.0, kNaN, false, kWhyOnlyOne},
      {std::nullopt, readingOf(12.0, true), 12.0, kNaN, false, kWhyOnlyOne},
      {readingOf(10.0, false), readingOf(12.0, false), 10.0, -2.0, false, kWhyUnreadable},
      {outOfRange(), readingOf(12.0, false), 12.0, kNaN, false, kWhyUnreadable},
      {std::nullopt, std::nullopt, kNaN, kNaN, false, ""},
  };
  for (const auto& c : cases) {
    WindSample s;
    s.fromSpeed = c.speed;
    s.fromAngle = c.angle;
    combineRoutes(s);
    EXPECT_EQ(std::isnan(s.twsKn), std::isnan(c.tws));
    if (!std::isnan(c.tws)) {
      EXPECT_DOUBLE_EQ(s.twsKn, c.tws);
    }
    EXPECT_EQ(std::isnan(s.twsGapKn), std::isnan(c.gap));
    if (!std::isnan(c.gap)) {
      EXPECT_DOUBLE_EQ(s.twsGapKn, c.gap);
    }
    EXPECT_EQ(s.twsTrusted, c.trusted);
    EXPECT_EQ(s.twsWhy, c.why);
  }
}

WindPolar dragonPolar() {
  const ShippedPolar* d = findShippedPolar("dragon");
  return {d->cls, d->source, false, d->windRangeMeasuredKn, d->rows};
}

TEST(EstimateWind, RecoversTheWindOfASailedFleet) {
  const auto scene = selvane::testing::sceneFromJson(selvane::testing::loadVectors("wind-fleet.json")["scene"]);
  selvane::testing::SailedFleet fleet;
  selvane::testing::sailFleet(scene, fleet);
  const WindPolar polar = dragonPolar();
  const auto dw = estimateWind(fleet.tracks, scene.gunTs, {}, &polar);
  ASSERT_TRUE(dw && dw->ok);
  EXPECT_GT(dw->tacks, 60);
  EXPECT_GT(dw->gybes, 30);
  EXPECT_NEAR(dw->tackAngleDeg, scene.tackAngle, 0.5);
  EXPECT_NEAR(dw->gybeAngleDeg, scene.gybeAngle, 0.5);
  int withTwd = 0;
  for (const auto& s : dw->series) {
    // A step near the end of a leg sees manoeuvres from one side of its time only, so it lags the veer a little.
    const double truth = scene.twdAt(scene.gunTs + s.tSec * 1000);
    if (s.hasTacks) {
      ++withTwd;
      EXPECT_NEAR(core::angleDiffDeg(s.twdTacks, truth), 0, 3) << s.tSec;
    }
    if (s.hasGybes) {
      EXPECT_NEAR(core::angleDiffDeg(s.twdGybes, truth), 0, 3) << s.tSec;
    }
  }
  EXPECT_GT(withTwd, 10);
  double firstT = kNaN, lastT = kNaN;
  for (const auto& s : dw->series) {
    if (!s.hasTacks) continue;
    if (std::isnan(firstT)) firstT = s.tSec;
    lastT = s.tSec;
  }
  EXPECT_NEAR(dw->swingDeg, scene.shiftDegPerMin * (lastT - firstT) / 60, 4);
  // Dragon: a tack angle of 80 reads 11.4 kn, an upwind speed of 5.1 kn reads 11.0 kn.
  ASSERT_TRUE(dw->twsRangeKn);
  EXPECT_NEAR(dw->twsKn, 11.2, 0.3);
  EXPECT_TRUE(dw->hasPolar);
  EXPECT_EQ(dw->twsInsideMeasuredRange, true);
  EXPECT_LT(dw->tackGybeAgreementDeg, 3);
  for (size_t i = 1; i < dw->tackList.size(); ++i) EXPECT_LE(dw->tackList[i - 1].ts, dw->tackList[i].ts);
}

// Seven boats beat on 320 degrees in a wind from the north and tack at 100 s. A boat that tacks in its last lengths
// sails the board after it to the mark, here 8 degrees free, and the leg ends before that board could settle: a step
// short of six tacks onto boards held to the wind reads the direction and no tack angle; one that has six reads the
// angle of all its tacks.
TEST(EstimateWind, TacksIntoTheMarkReadNoTackAngleOnTheirOwn) {
  const WindPolar polar = dragonPolar();
  struct Case {
    size_t intoMark;
    double tackAngle;  // NaN: none read
  };
  for (const Case& c : {Case{0, 80}, Case{1, 81.1}, Case{2, kNaN}, Case{7, kNaN}}) {
    std::vector<FixStore> fx(7);
    const auto tracks = boatsSailing(fx, [&](FixStore& f, size_t i) {
      const bool last = i < c.intoMark;
      for (double t = 40; t <= 96; t += 2) run(f, t, 1, 2, 320);
      for (double t = 104; t <= (last ? 128 : 160); t += 2) run(f, t, 1, 2, last ? 48 : 40);
    });
    const auto dw = estimateWind(tracks, kGun, {}, &polar);
    ASSERT_TRUE(dw && dw->ok);
    ASSERT_EQ(dw->series.size(), 1u);
    const WindSample& s = dw->series[0];
    EXPECT_EQ(s.nTacks, 7) << c.intoMark;
    // A bisector moves half as far as the board it was freed on.
    EXPECT_NEAR(core::angleDiffDeg(s.twdTacks, 0), 4.0 * static_cast<double>(c.intoMark) / 7, 0.1) << c.intoMark;
    if (std::isnan(c.tackAngle)) {
      EXPECT_TRUE(std::isnan(s.tackAngle)) << c.intoMark;
      EXPECT_FALSE(s.fromAngle) << c.intoMark;
    } else {
      EXPECT_DOUBLE_EQ(s.tackAngle, c.tackAngle) << c.intoMark;
      EXPECT_TRUE(s.fromAngle) << c.intoMark;
    }
  }
}

// Three beats with runs between whose gybes are as wide as tacks: what a trapezoid or a three-lap race gives.
selvane::testing::SailingScene threeBeats() {
  auto scene = selvane::testing::sceneFromJson(selvane::testing::loadVectors("wind-fleet.json")["scene"]);
  scene.gybeAngle = 66;
  scene.legs = {{true, 600}, {false, 420}, {true, 600}, {false, 420}, {true, 600}};
  return scene;
}

// Each step's direction against the scene's wind; the largest error, and the last step with a direction (s).
std::pair<double, double> worstStep(const DerivedWind& dw, const selvane::testing::SailingScene& scene) {
  double worst = 0, last = kNaN;
  for (const auto& s : dw.series) {
    if (!s.hasTacks) continue;
    worst = std::max(worst, std::fabs(core::angleDiffDeg(s.twdTacks, scene.twdAt(scene.gunTs + s.tSec * 1000))));
    last = s.tSec;
  }
  return {worst, last};
}

TEST(EstimateWind, TellsTacksFromGybesByTheCoursesSailed) {
  struct Case {
    const char* what;
    bool firstLegHoldsThree;  // leg 1 runs from the gun to the end of the second beat, as on a trapezoid
  } cases[] = {{"five legs, the last a beat", false}, {"a first leg holding a beat, a run and a beat", true}};
  const auto scene = threeBeats();
  for (const auto& c : cases) {
    selvane::testing::SailedFleet fleet;
    selvane::testing::sailFleet(scene, fleet);
    if (c.firstLegHoldsThree) {
      for (auto& t : fleet.tracks) t.legs = {{t.legs[0].start, t.legs[2].end}, t.legs[3], t.legs[4]};
    }
    const auto dw = estimateWind(fleet.tracks, scene.gunTs, {}, nullptr);
    ASSERT_TRUE(dw && dw->ok) << c.what;
    const auto [worst, last] = worstStep(*dw, scene);
    EXPECT_LT(worst, 3) << c.what;
    EXPECT_GT(last, 2400) << c.what;  // the last beat has its tacks
    EXPECT_NEAR(dw->tackAngleDeg, scene.tackAngle, 0.5) << c.what;
    EXPECT_NEAR(dw->gybeAngleDeg, scene.gybeAngle, 0.5) << c.what;
  }
}

TEST(EstimateWind, DropsTacksFarFromTheirStepsMedian) {
  // Two boats tack on a wind 25 degrees off the fleet's: each step keeps the fleet's own direction.
  auto scene = selvane::testing::sceneFromJson(selvane::testing::loadVectors("wind-fleet.json")["scene"]);
  selvane::testing::SailedFleet fleet;
  selvane::testing::sailFleet(scene, fleet);
  auto odd = scene;
  odd.twd0 += 25;
  odd.boats.resize(2);
  selvane::testing::SailedFleet off;
  selvane::testing::sailFleet(odd, off);
  auto tracks = fleet.tracks;
  tracks.insert(tracks.end(), off.tracks.begin(), off.tracks.end());
  const auto dw = estimateWind(tracks, scene.gunTs, {}, nullptr);
  ASSERT_TRUE(dw && dw->ok);
  EXPECT_LT(worstStep(*dw, scene).first, 3);
}

TEST(EstimateWind, DropsGybesFarFromTheirStepsMedian) {
  // Two boats gybe on a wind 25 degrees off the fleet's: each step's gybes keep the fleet's own direction.
  const auto scene = threeBeats();
  selvane::testing::SailedFleet fleet, off;
  selvane::testing::sailFleet(scene, fleet);
  auto odd = scene;
  odd.twd0 += 25;
  odd.boats.resize(2);
  selvane::testing::sailFleet(odd, off);
  auto tracks = fleet.tracks;
  tracks.insert(tracks.end(), off.tracks.begin(), off.tracks.end());
  const auto dw = estimateWind(tracks, scene.gunTs, {}, nullptr);
  ASSERT_TRUE(dw && dw->ok);
  int steps = 0;
  for (const auto& st : dw->series) {
    if (!st.hasGybes) continue;
    ++steps;
    EXPECT_LT(std::fabs(core::angleDiffDeg(st.twdGybes, scene.twdAt(scene.gunTs + st.tSec * 1000))), 3) << st.tSec;
  }
  EXPECT_GT(steps, 0);
}

// A gun given at the start of the first run (a recalled start taken for the gun) leaves the fleet running for the
// minutes after it; the start line and the windward mark still say which end of the wind's axis is upwind.
TEST(EstimateWind, TheCourseAxisPicksTheUpwindEndWhateverTheGun) {
  const auto scene = threeBeats();
  selvane::testing::SailedFleet fleet;
  selvane::testing::sailFleet(scene, fleet);
  const double toRad = std::numbers::pi / 180, perDeg = 111320;
  const double kLon = std::cos(scene.lat0 * toRad) * perDeg;
  // A mark `up` metres upwind of the start and `across` metres to the right of the wind at the gun.
  auto mark = [&](double up, double across) {
    const double a = scene.twd0 * toRad;
    return selvane::testing::laidMark(scene.lat0 + (up * std::cos(a) - across * std::sin(a)) / perDeg,
                                      scene.lon0 + (up * std::sin(a) + across * std::cos(a)) / kLon,
                                      scene.gunTs - 600000, scene.gunTs + 7200000);
  };
  const FixStore pin = mark(0, -100), rc = mark(0, 100), top = mark(1500, 0);
  auto tracks = fleet.tracks;
  tracks.push_back(selvane::testing::courseMark(pin, CourseRole::kPinEnd));
  tracks.push_back(selvane::testing::courseMark(rc, CourseRole::kCommitteeEnd));
  tracks.push_back(selvane::testing::courseMark(top, CourseRole::kWindwardMark));
  EXPECT_NEAR(courseAxis(tracks, scene.gunTs), scene.twd0, 0.5);
  const double gun = scene.gunTs + scene.legs[0].durSec * 1000;
  const auto dw = estimateWind(tracks, gun, {}, nullptr);
  ASSERT_TRUE(dw && dw->ok);
  int steps = 0;
  for (const auto& st : dw->series) {
    if (!st.hasTacks) continue;
    ++steps;
    EXPECT_LT(std::fabs(core::angleDiffDeg(st.twdTacks, scene.twdAt(gun + st.tSec * 1000))), 3) << st.tSec;
  }
  EXPECT_GT(steps, 0);
  // Without a windward mark there is no axis to check against.
  tracks.pop_back();
  EXPECT_TRUE(std::isnan(courseAxis(tracks, scene.gunTs)));
}

// Without the marks, the fleet's first tacks after the gun say which end of the wind's axis is upwind, not its course
// in the minutes after the gun: here it runs back downwind for four minutes first (as after a recalled start), its
// gybes too narrow to read as tacks. A fleet that tacks once a beat gives the same answer as one that tacks often.
TEST(EstimateWind, TheFleetsFirstTacksPickTheUpwindEndWithoutMarks) {
  struct Case {
    const char* what;
    double boardSec;  // 0: the scene's own
  } cases[] = {{"boards of about a minute", 0}, {"one tack a beat", 440}};
  for (const auto& c : cases) {
    auto scene = selvane::testing::sceneFromJson(selvane::testing::loadVectors("wind-fleet.json")["scene"]);
    scene.legs = {{false, 240}, {true, 900}, {false, 600}, {true, 900}};
    if (c.boardSec > 0) {
      for (auto& b : scene.boats) b.boardSec = c.boardSec;
    }
    selvane::testing::SailedFleet fleet;
    selvane::testing::sailFleet(scene, fleet);
    const auto dw = estimateWind(fleet.tracks, scene.gunTs, {}, nullptr);
    ASSERT_TRUE(dw && dw->ok) << c.what;
    int steps = 0;
    for (const auto& st : dw->series) {
      if (!st.hasTacks) continue;
      ++steps;
      EXPECT_LT(std::fabs(core::angleDiffDeg(st.twdTacks, scene.twdAt(scene.gunTs + st.tSec * 1000))), 3)
          << c.what << " at " << st.tSec;
    }
    EXPECT_GT(steps, 0) << c.what;
  }
}

// Turns on a north-south axis, their bisectors to the north, to the south or across, each with the share of its
// entry speed that it lost.
TEST(UpwindByTurnLoss, TheEndWhoseTurnsCostClearlyMoreIsUpwind) {
  struct Case {
    const char* what;
    std::vector<double> north, south, across;
    double want;  // NaN: no answer
  } cases[] = {
      {"tacks to the north", {0.5, 0.45, 0.55, 0.6}, {0.2, 0.25, 0.3}, {}, 0},
      {"tacks to the south", {0.2, 0.25, 0.3}, {0.5, 0.45, 0.55, 0.6}, {}, 180},
      {"a tack misread among many", {0.5, 0.45, 0.55, 0.6, 0.1}, {0.2, 0.25, 0.3, 0.22}, {}, 0},
      {"turns across the axis do not count", {0.5, 0.45, 0.55}, {0.2, 0.25, 0.3}, {0.1, 0.1, 0.1, 0.1, 0.1}, 0},
      {"too few turns at one end", {0.5, 0.6}, {0.2, 0.25, 0.3}, {0.6, 0.6}, kNaN},
      {"every turn costs about the same", {0.80, 0.81, 0.80, 0.805}, {0.82, 0.821, 0.83}, {}, kNaN},
      {"costs that overlap", {0.1, 0.15, 0.6, 0.65, 0.7}, {0.2, 0.3, 0.4}, {}, kNaN},
  };
  for (const auto& c : cases) {
    std::vector<Manoeuvre> turns;
    auto add = [&turns](const std::vector<double>& losses, double bisector) {
      for (const double l : losses) {
        Manoeuvre m{};
        m.axis = bisector;
        m.speedLoss = l;
        turns.push_back(m);
      }
    };
    add(c.north, 0);
    add(c.south, 180);
    add(c.across, 90);
    const double got = upwindByTurnLoss(turns, 0);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.what << ": " << got;
    } else {
      EXPECT_NEAR(core::angleDiffDeg(got, c.want), 0, 1e-9) << c.what;
    }
  }
}

// A course that opens with a run, its gybes as wide as a foiler's, and no marks: the first turns after the gun, also
// after a gun eight minutes late, are gybes. A tack costs the boats half their speed and a gybe a quarter, which says
// which end of the wind's axis is upwind whatever the gun.
TEST(EstimateWind, WhatTheTurnsCostPicksTheUpwindEndWhateverTheGun) {
  auto scene = selvane::testing::sceneFromJson(selvane::testing::loadVectors("wind-fleet.json")["scene"]);
  scene.gybeAngle = 70;
  scene.legs = {{false, 600}, {true, 900}, {false, 600}, {true, 900}};
  scene.tackTurnKn = scene.upSpeedKn / 2;
  scene.gybeTurnKn = scene.dwnSpeedKn * 3 / 4;
  selvane::testing::SailedFleet fleet;
  selvane::testing::sailFleet(scene, fleet);
  for (const double lateSec : {0.0, 480.0}) {
    const double gun = scene.gunTs + lateSec * 1000;
    const auto dw = estimateWind(fleet.tracks, gun, {}, nullptr);
    ASSERT_TRUE(dw && dw->ok) << lateSec;
    int steps = 0;
    for (const auto& st : dw->series) {
      if (!st.hasTacks) continue;
      ++steps;
      EXPECT_LT(std::fabs(core::angleDiffDeg(st.twdTacks, scene.twdAt(gun + st.tSec * 1000))), 3)
          << "gun " << lateSec << " s late, at " << st.tSec;
    }
    EXPECT_GT(steps, 3) << lateSec;
  }
}

// The page's WebAssembly build checks the same figures (web/wind/wind-derivation.test.ts).
TEST(EstimateWind, MatchesTheSharedFleetFigures) {
  const auto v = selvane::testing::loadVectors("wind-fleet.json");
  const auto scene = selvane::testing::sceneFromJson(v["scene"]);
  selvane::testing::SailedFleet fleet;
  selvane::testing::sailFleet(scene, fleet);
  const WindPolar polar = dragonPolar();
  const auto dw = estimateWind(fleet.tracks, scene.gunTs, {}, &polar);
  ASSERT_TRUE(dw && dw->ok);
  const auto& want = v["want"];
  EXPECT_EQ(dw->tacks, want["tacks"].get<int>());
  EXPECT_EQ(dw->gybes, want["gybes"].get<int>());
  EXPECT_EQ(dw->twd, want["twd"].get<double>());
  EXPECT_EQ(dw->swingDeg, want["swingDeg"].get<double>());
  EXPECT_EQ(dw->tackAngleDeg, want["tackAngleDeg"].get<double>());
  EXPECT_EQ(dw->gybeAngleDeg, want["gybeAngleDeg"].get<double>());
  EXPECT_EQ(dw->twsKn, want["twsKn"].get<double>());
  ASSERT_EQ(dw->series.size(), want["series"].size());
  for (size_t i = 0; i < dw->series.size(); ++i) {
    const auto& w = want["series"][i];
    const auto& s = dw->series[i];
    EXPECT_EQ(s.tSec, w[0].get<double>());
    EXPECT_EQ(s.hasTacks, !w[1].is_null()) << s.tSec;
    if (!w[1].is_null()) {
      EXPECT_EQ(s.twdTacks, w[1].get<double>()) << s.tSec;
    }
    if (w[2].is_null()) {
      EXPECT_TRUE(std::isnan(s.twsKn)) << s.tSec;
    } else {
      EXPECT_EQ(s.twsKn, w[2].get<double>()) << s.tSec;
    }
  }
}

}  // namespace
}  // namespace selvane::wind
