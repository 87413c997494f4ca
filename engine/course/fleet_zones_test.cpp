#include "engine/course/fleet_zones.h"

#include <gtest/gtest.h>

#include "engine/course/course_shapes.h"
#include "engine/testing/fleet_doc.h"

namespace selvane::course::fleet {
namespace {

using testing::at;
using testing::BoatPath;

constexpr double kT0 = 1.7e12;

TurnPoint turnAt(double north, double east, int boat, double ts) {
  const auto p = at(north, east);
  return {p.lat, p.lon, ts, boat};
}

RaceDoc fleetOf(int boats) {
  RaceDoc d;
  for (int b = 0; b < boats; ++b) d.boats.push_back({std::to_string(b), std::to_string(b), {}, {}, {}});
  d.facts.startLine = Line{at(0, 100), at(0, -100)};
  return d;
}

TEST(RoundingZones, NeedFiveBoatsOrAQuarterOfTheFleet) {
  struct Case {
    int fleet, turning;
    bool zone;
  } cases[] = {{16, 5, true}, {16, 4, false}, {40, 10, true}, {40, 9, false}};
  for (const auto& c : cases) {
    std::vector<TurnPoint> pts;
    for (int b = 0; b < c.turning; ++b) pts.push_back(turnAt(1000, b, b, kT0 + b * 1000.0));
    const ZoneScan s = roundingZonesOf(fleetOf(c.fleet), pts);
    EXPECT_EQ(s.zones.size(), c.zone ? 1u : 0u) << c.fleet << "/" << c.turning;
    if (c.zone) {
      EXPECT_EQ(s.zones[0].id, 0);
      EXPECT_EQ(s.zones[0].boats, c.turning);
      ASSERT_EQ(s.visits.size(), 1u);
      EXPECT_EQ(s.visits[0].boats, c.turning);
    }
  }
}

TEST(ZoneVisitPeaks, PeaksAreListNeighboursAtSixTenthsOfTheBusiest) {
  // Buckets 0, 1, 2, 12, 13 with counts 3, 9, 2, 8, 8; points 200 m away do not count.
  const EngineZone zone{0, at(1000, 0).lat, at(1000, 0).lon, 5};
  std::vector<TurnPoint> pts;
  const std::pair<int, int> buckets[] = {{0, 3}, {1, 9}, {2, 2}, {12, 8}, {13, 8}};
  for (const auto& [k, n] : buckets) {
    for (int i = 0; i < n; ++i) pts.push_back(turnAt(1000, i, i, kT0 + k * 60000.0 + i * 1000));
  }
  pts.push_back(turnAt(1200, 0, 0, kT0 + 5 * 60000.0));
  const auto peaks = zoneVisitPeaks(pts, zone);
  ASSERT_EQ(peaks.size(), 3u);
  EXPECT_EQ(peaks[0].ts0, kT0 + 60000);
  EXPECT_EQ(peaks[0].ts1, kT0 + 120000);
  EXPECT_EQ(peaks[0].n, 9);
  EXPECT_EQ(peaks[1].ts0, kT0 + 12 * 60000.0);
  EXPECT_EQ(peaks[2].n, 8);

  const auto single = zoneVisitPeaks(std::vector<TurnPoint>{turnAt(1000, 0, 0, kT0)}, zone);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].n, 1);
  EXPECT_TRUE(zoneVisitPeaks(std::vector<TurnPoint>{turnAt(0, 0, 0, kT0)}, zone).empty());
}

struct ZoneAt {
  double up, across;
  int boats;
};

std::vector<EngineZone> zonesAt(std::initializer_list<ZoneAt> list) {
  std::vector<EngineZone> out;
  for (const auto& z : list) {
    const auto p = at(z.up, z.across);  // the axis runs north from the line's midpoint
    out.push_back({static_cast<int>(out.size()), p.lat, p.lon, z.boats});
  }
  return out;
}

std::vector<std::string> names(const std::vector<NamedMark>& marks) {
  std::vector<std::string> out;
  for (const auto& m : marks) out.push_back(m.name);
  return out;
}

const WindAxis kNorth{kT0, std::nullopt, 0, ""};
const GunEstimate kGun{kT0, "", 1};

TEST(NameMarks, NamesZonesByWhereTheyLieAgainstLineAndAxis) {
  const RaceDoc doc = fleetOf(10);
  struct Case {
    const char* name;
    std::vector<EngineZone> zones;
    std::vector<std::string> marks;
  } cases[] = {
      {"gates by up and across", zonesAt({{1500, 0, 8}, {100, 30, 6}, {900, -600, 6}}),
       {"Mark 1", "Mark 4p/4s (leeward gate)", "Mark 3p/3s (outer gate)"}},
      {"a line end is no mark", zonesAt({{60, 0, 10}, {1500, 0, 8}}), {"Mark 1"}},
      {"offset with half the fleet", zonesAt({{1500, 0, 8}, {1380, -20, 5}}), {"Mark 1", "Mark 1a"}},
      {"offset turned by fewer is a gate", zonesAt({{1500, 0, 8}, {1380, -20, 4}}),
       {"Mark 1", "Mark 4p/4s (leeward gate)"}},
      {"no gate on the axis: the nearest of the rest", zonesAt({{1500, 0, 8}, {700, 400, 6}, {300, -500, 6}}),
       {"Mark 1", "Mark 4p/4s (leeward gate)", "Mark 3p/3s (outer gate)"}},
  };
  for (const auto& c : cases) {
    const auto marks = nameMarks(c.zones, doc, kNorth, kGun);
    EXPECT_EQ(names(marks), c.marks) << c.name;
  }
  const auto layout = nameMarks(cases[0].zones, doc, kNorth, kGun);
  EXPECT_EQ(layout[1].zoneId, 1);
  EXPECT_EQ(layout[2].zoneId, 2);
  EXPECT_DOUBLE_EQ(layout[0].confidence, 0.8);
  EXPECT_EQ(layout[0].boatsAgreeing, 8);
  EXPECT_FALSE(layout[0].predicted);
  // Of the last layout, the nearer zone across the axis (300 m up) is the leeward gate.
  const auto off = nameMarks(cases[4].zones, doc, kNorth, kGun);
  EXPECT_EQ(off[1].zoneId, 2);
  // No start line or no zones: no marks.
  RaceDoc noLine = doc;
  noLine.facts.startLine.reset();
  EXPECT_TRUE(nameMarks(cases[0].zones, noLine, kNorth, kGun).empty());
  EXPECT_TRUE(nameMarks({}, doc, kNorth, kGun).empty());
}

// Ten boats; `turning` of them sail from Mark 1 (1 500 m up) to the reaching mark at (north, east) metres and turn
// there for the outer gate, the others run straight down the axis.
RaceDoc reachingFleet(int turning) {
  RaceDoc d = fleetOf(0);
  const double north = 1500 + 1000.5 * std::cos(geo::toRad(110)), east = 1000.5 * std::sin(geo::toRad(110));
  for (int b = 0; b < 10; ++b) {
    BoatPath p(std::to_string(b), kT0 + b * 5000.0, 1500, 0);
    if (b < turning) {
      p.to(north, east + b * 3).to(500, 900);
    } else {
      p.to(500, 0);
    }
    d.boats.push_back(p.boat);
  }
  d.facts.startLine = Line{at(0, 100), at(0, -100)};
  return d;
}

TEST(PredictMark2, ProbesTheCatalogueGeometryAndNeedsHalfTheFleetTurning) {
  const double leg1 = 1500;
  const geo::LatLon m1 = at(1500, 0);
  const geo::LatLon probe = geo::destinationPoint(m1.lat, m1.lon, geometryChecks().leg1ToMark2Fraction * leg1, 110);
  const auto zones = zonesAt({{1500, 0, 8}, {100, 30, 6}, {500, 900, 6}});
  {
    const RaceDoc doc = reachingFleet(6);
    const auto marks = nameMarks(zones, doc, kNorth, kGun);
    ASSERT_EQ(names(marks), (std::vector<std::string>{"Mark 1", "Mark 4p/4s (leeward gate)",
                                                      "Mark 3p/3s (outer gate)", "Mark 2"}));
    const NamedMark& m2 = marks.back();
    EXPECT_TRUE(m2.predicted);
    EXPECT_FALSE(m2.zoneId);
    EXPECT_EQ(m2.boatsAgreeing, 6);
    EXPECT_DOUBLE_EQ(m2.confidence, 0.6);
    ASSERT_TRUE(m2.visitTs);
    EXPECT_LT(geo::distanceMeters(m2.lat, m2.lon, probe.lat, probe.lon), 30);
  }
  // Four of ten turning is too few.
  EXPECT_EQ(nameMarks(zones, reachingFleet(4), kNorth, kGun).size(), 3u);
  // Without an outer gate no Mark 2 is looked for, however many boats turned there.
  EXPECT_EQ(names(nameMarks(zonesAt({{1500, 0, 8}, {100, 30, 6}}), reachingFleet(10), kNorth, kGun)),
            (std::vector<std::string>{"Mark 1", "Mark 4p/4s (leeward gate)"}));
  // A predicted Mark 2 within 80 m of the outer gate is dropped.
  const double pn = 1500 + 1000.5 * std::cos(geo::toRad(110)), pe = 1000.5 * std::sin(geo::toRad(110));
  const auto onGate = zonesAt({{1500, 0, 8}, {100, 30, 6}, {pn - 40, pe, 6}});
  EXPECT_EQ(nameMarks(onGate, reachingFleet(6), kNorth, kGun).size(), 3u);
}

TEST(ProbeMark2, ATrackEndOrAStillBoatShowsNoTurn) {
  RaceDoc d = fleetOf(0);
  // Starts inside the circle heading south, and one that sits still there.
  BoatPath south("s", kT0, 1000, 0);
  south.to(0, 0);
  BoatPath still("t", kT0, 1000, 10);
  for (int i = 0; i < 30; ++i) still.wait(1000);
  d.boats = {south.boat, still.boat};
  const Mark2Probe r = probeMark2(d, at(1000, 0), 0, std::nullopt, 60);
  EXPECT_EQ(r.passing, 2);
  EXPECT_EQ(r.turning, 0);
  EXPECT_FALSE(r.medianPos);
  EXPECT_FALSE(r.medianTs);
}

}  // namespace
}  // namespace selvane::course::fleet
