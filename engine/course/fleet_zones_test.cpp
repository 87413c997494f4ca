#include "engine/course/fleet_zones.h"

#include <cmath>
#include <utility>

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
  for (int b = 0; b < boats; ++b) d.boats.push_back({std::to_string(b), std::to_string(b), {}, {}, {}, {}, {}});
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

TEST(ZoneVisitPeaks, AVisitIsAPassOfTheFleetWhateverItsTurnsAMinute) {
  // Minutes 0, 1, 2 with 3, 9, 2 turns, then a later lap at minutes 12 and 13 with 2 and 2 (the fleet spread out);
  // turns 200 m away do not count.
  const EngineZone zone{0, at(1000, 0).lat, at(1000, 0).lon, 5, std::nullopt};
  std::vector<TurnPoint> pts;
  const std::pair<int, int> minutes[] = {{0, 3}, {1, 9}, {2, 2}, {12, 2}, {13, 2}};
  for (const auto& [k, n] : minutes) {
    for (int i = 0; i < n; ++i) pts.push_back(turnAt(1000, i, i, kT0 + k * 60000.0 + i * 1000));
  }
  pts.push_back(turnAt(1200, 0, 0, kT0 + 5 * 60000.0));
  const auto visits = zoneVisitPeaks(pts, zone);
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[0].ts0, kT0);
  EXPECT_EQ(visits[0].ts1, kT0 + 2 * 60000.0 + 1000);
  EXPECT_EQ(visits[0].n, 14);
  EXPECT_EQ(visits[0].boats, 9);
  EXPECT_EQ(visits[0].midTs, kT0 + 60000.0 + 4000);
  EXPECT_EQ(visits[1].ts0, kT0 + 12 * 60000.0);
  EXPECT_EQ(visits[1].n, 4);
  EXPECT_EQ(visits[1].boats, 2);

  const auto single = zoneVisitPeaks(std::vector<TurnPoint>{turnAt(1000, 0, 0, kT0)}, zone);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].n, 1);
  EXPECT_TRUE(zoneVisitPeaks(std::vector<TurnPoint>{turnAt(0, 0, 0, kT0)}, zone).empty());
}

TEST(RoundingZones, AVisitNeedsAsManyBoatsAsAZone) {
  // Ten boats of sixteen turn on the first lap, six on the second (a zone needs five), two stragglers later.
  std::vector<TurnPoint> pts;
  for (int b = 0; b < 10; ++b) pts.push_back(turnAt(1000, b, b, kT0 + b * 20000.0));
  for (int b = 0; b < 6; ++b) pts.push_back(turnAt(1000, b, b, kT0 + 1500000 + b * 60000.0));
  for (int b = 0; b < 2; ++b) pts.push_back(turnAt(1000, b, b, kT0 + 3000000 + b * 60000.0));
  const ZoneScan s = roundingZonesOf(fleetOf(16), pts);
  ASSERT_EQ(s.zones.size(), 1u);
  ASSERT_EQ(s.visits.size(), 2u);
  EXPECT_EQ(s.visits[0].boats, 10);
  EXPECT_EQ(s.visits[1].boats, 6);
  EXPECT_EQ(s.visits[1].ts0, kT0 + 1500000);
}

TEST(RoundingZones, TheFleetOnItsLastLegMakesNoVisit) {
  // Ten boats round the mark, the last mark before their finish; six come back to turn there on their last leg
  // (tacking to a windward finish beside it). Without stages in the rows, that is a second pass of the fleet. The
  // turns of a rounding run on into the last leg, which begins as the boat comes round: `runOn` boats' turns at the
  // mark come just after.
  struct Case {
    const char* name;
    bool staged;
    int runOn;
    std::size_t visits;
  } cases[] = {
      {"the rows carry stages", true, 0, 1},
      {"four boats' rounding runs on into their last leg", true, 4, 1},
      {"no stages", false, 0, 2},
  };
  for (const auto& c : cases) {
    RaceDoc doc = fleetOf(10);
    std::vector<TurnPoint> pts;
    for (int b = 0; b < 10; ++b) {
      const double rounded = kT0 + b * 20000.0;
      pts.push_back(turnAt(1000, b, b, rounded));
      if (c.staged) doc.boats[static_cast<std::size_t>(b)].finishingTs = b < c.runOn ? rounded - 1000 : rounded + 5000;
    }
    for (int b = 0; b < 6; ++b) pts.push_back(turnAt(1000, b, b, kT0 + 1500000 + b * 20000.0));
    const ZoneScan s = roundingZonesOf(doc, pts);
    ASSERT_EQ(s.zones.size(), 1u) << c.name;
    ASSERT_EQ(s.visits.size(), c.visits) << c.name;
    EXPECT_EQ(s.visits[0].boats, 10) << c.name;
  }
}

struct ZoneAt {
  double up, across;
  int boats;
  std::optional<int> offsetOf = std::nullopt;
};

std::vector<EngineZone> zonesAt(std::initializer_list<ZoneAt> list) {
  std::vector<EngineZone> out;
  for (const auto& z : list) {
    const auto p = at(z.up, z.across);  // the axis runs north from the line's midpoint
    out.push_back({static_cast<int>(out.size()), p.lat, p.lon, z.boats, z.offsetOf});
  }
  return out;
}

// Passes of the fleet through zones: each a zone id and when the fleet was there (seconds after kT0).
std::vector<EngineVisit> passesAt(std::initializer_list<std::pair<int, double>> list) {
  std::vector<EngineVisit> out;
  for (const auto& [id, sec] : list) {
    const double ts = kT0 + 1000 * sec;
    out.push_back({id, ts - 15000, ts + 15000, ts, 5});
  }
  return out;
}

// One pass a minute through the zones with these ids, in this order.
std::vector<EngineVisit> passes(std::initializer_list<int> order) {
  std::vector<EngineVisit> out;
  for (int id : order) {
    const EngineVisit v = passesAt({{id, 60.0 * static_cast<double>(out.size())}}).front();
    out.push_back(v);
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

// Ten boats, 15 s apart, beating up to Mark 1 (1 500 m up the axis, which runs north), rounding it to port, sailing
// to the place (north, east) metres from it at `reachMs` metres a second, then running away 35 or 15 degrees off dead
// downwind. Every other boat comes in on a wider angle and runs off deeper, so that only half of them turn by more
// than 60 degrees at Mark 1 and at an offset. With `tackBelow`, each tacks onto the layline that far below and
// beside Mark 1.
RaceDoc offsetFleet(double north, double east, double reachMs, double tackBelow) {
  RaceDoc d = fleetOf(0);
  const double side = east < 0 ? 1 : -1;  // the boats come up from this side, the run goes off to the other
  for (int b = 0; b < 10; ++b) {
    const double wide = b % 2 ? 0.5 : 1.4;
    BoatPath p(std::to_string(b), kT0 + b * 15000.0, 1500 - 600, side * 600 * wide);
    if (tackBelow > 0) p.to(1500 - tackBelow, side * tackBelow);
    else p.to(1500 - 300, side * 300 * wide);
    p.to(1500, 0);
    if (north != 0 || east != 0) p.to(1500 + north, east, reachMs);
    const double run = geo::toRad(b % 2 ? 35 : 15);
    p.to(1500 + north - 400 * std::cos(run), east - side * 400 * std::sin(run));
    d.boats.push_back(p.boat);
  }
  d.facts.startLine = Line{at(0, 100), at(0, -100)};
  return d;
}

TEST(RoundingZones, AnOffsetRoundedRightAfterMarkOneIsAZoneOfItsOwn) {
  // Beat, reach and run: half the boats bend by about 50 degrees at Mark 1 and again at the offset, neither a turn
  // of more than 60 degrees.
  struct Case {
    const char* name;
    double north, east, reachMs, tackBelow;
    bool offset;
  } cases[] = {
      {"offset 70 m to port, two gentle bends", -8, -70, 5, 0, true},
      {"offset 70 m to starboard", -8, 70, 5, 0, true},
      {"offset 100 m to port: turns a zone of their own", -5, -100, 5, 0, true},
      {"offset a little higher than Mark 1", 4, -70, 5, 0, true},
      {"no offset: one turn from the beat to the run", 0, 0, 5, 0, false},
      {"too long after", -8, -70, 0.5, 0, false},
      {"below on the layline: an approach tack and the rounding", 0, 0, 5, 60, false},
  };
  for (const auto& c : cases) {
    const RaceDoc doc = offsetFleet(c.north, c.east, c.reachMs, c.tackBelow);
    const auto pts = turnPoints(doc, 0);
    const ZoneScan s = roundingZonesOf(doc, pts, 0.0);
    const auto marks = nameMarks(s.zones, s.visits, doc, kNorth, kGun);
    ASSERT_FALSE(marks.empty()) << c.name;
    EXPECT_EQ(marks[0].name, "Mark 1") << c.name;
    EXPECT_LT(geo::distanceMeters(marks[0].lat, marks[0].lon, at(1500, 0).lat, at(1500, 0).lon), 40) << c.name;
    const bool offset = marks.size() > 1 && marks[1].name == "Mark 1a";
    EXPECT_EQ(offset, c.offset) << c.name;
    for (const auto& z : s.zones) {
      // The offset's zones, and only they, are marked as the offset of Mark 1's.
      const auto o = axisOffsets(at(1500, 0), 0, {z.lat, z.lon});
      EXPECT_EQ(z.offsetOf.has_value(), c.offset && std::fabs(o.across) > 40 && std::fabs(o.up) < 40) << c.name;
      if (z.offsetOf) {
        EXPECT_EQ(z.offsetOf, marks[0].zoneId) << c.name;
      }
    }
    // Without a wind axis nothing is split.
    for (const auto& z : roundingZonesOf(doc, pts).zones) EXPECT_FALSE(z.offsetOf) << c.name;
    if (!offset) continue;
    const auto laid = at(1500 + c.north, c.east);
    EXPECT_LT(geo::distanceMeters(marks[1].lat, marks[1].lon, laid.lat, laid.lon), 25) << c.name;
    // The fleet passes each once, Mark 1 first, every boat at both.
    std::vector<const EngineVisit*> v1, v2;
    for (const auto& v : s.visits) {
      if (v.zoneId == marks[0].zoneId) v1.push_back(&v);
      if (v.zoneId == marks[1].zoneId) v2.push_back(&v);
    }
    ASSERT_EQ(v1.size(), 1u) << c.name;
    ASSERT_EQ(v2.size(), 1u) << c.name;
    EXPECT_LT(v1[0]->midTs, v2[0]->midTs) << c.name;
    EXPECT_EQ(v1[0]->boats, 10) << c.name;
    EXPECT_EQ(v2[0]->boats, 10) << c.name;
  }
}

// Ten boats, 15 s apart, beating up to Mark 1 (1 500 m up the axis, which runs north) on starboard, rounding it to
// port on one arc of `radiusM` over its top and bearing away onto a run 40 degrees off dead downwind, as a foiler does
// with no offset laid: at `speedMs`, one fix every `stepMs`.
RaceDoc arcFleet(double radiusM, double speedMs, double stepMs) {
  RaceDoc d = fleetOf(0);
  for (int b = 0; b < 10; ++b) {
    const auto onArc = [&](double deg) {
      return std::pair{1500 + radiusM * std::sin(geo::toRad(deg)), radiusM * std::cos(geo::toRad(deg))};
    };
    const auto [n0, e0] = onArc(-45);
    BoatPath p(std::to_string(b), kT0 + b * 15000.0, 900, 600);
    p.to(n0, e0, speedMs, stepMs);
    for (double deg = -40; deg <= 140; deg += 5) {
      const auto [n, e] = onArc(deg);
      p.to(n, e, speedMs, stepMs);
    }
    const auto [n1, e1] = onArc(140);
    const double run = geo::toRad(220);
    p.to(n1 + 400 * std::cos(run), e1 + 400 * std::sin(run), speedMs, stepMs);
    d.boats.push_back(p.boat);
  }
  return d;
}

TEST(ReachesOffMark, CountsTheBoatsThatSailOffMarkOneOnAShortReachSquareToTheWind) {
  const geo::LatLon mark1 = at(1500, 0);
  struct Case {
    const char* name;
    RaceDoc doc;
    int side;  // the side of the axis the fleet turned towards at Mark 1
    int reached;
  } cases[] = {
      {"offset 70 m to port", offsetFleet(-8, -70, 5, 0), -1, 10},
      {"offset 100 m to starboard", offsetFleet(-5, 100, 5, 0), 1, 10},
      {"a reach to the other side than the fleet turned", offsetFleet(-8, -70, 5, 0), 1, 0},
      {"no offset: from the beat to the run", offsetFleet(0, 0, 5, 0), -1, 0},
      {"a foiler's arc of 45 m over the top at 1 Hz", arcFleet(45, 15, 1000), -1, 0},
      {"a foiler's arc of 45 m over the top at 10 Hz", arcFleet(45, 15, 100), -1, 0},
      {"a dinghy's arc of 20 m at 5 Hz", arcFleet(20, 3, 200), -1, 0},
  };
  for (const auto& c : cases) {
    const ReachEvidence r = reachesOffMark(c.doc, mark1, 0, 0, c.side);
    EXPECT_EQ(r.passed, 10) << c.name;
    EXPECT_EQ(r.reached, c.reached) << c.name;
  }
  // Onto a mark: the boats came to the offset from Mark 1 on that reach, and to Mark 1 on the beat.
  struct Into {
    const char* name;
    RaceDoc doc;
    geo::LatLon mark;
    int reached;
  } into[] = {
      {"onto an offset 70 m to port", offsetFleet(-8, -70, 5, 0), at(1492, -70), 10},
      {"onto Mark 1 from the beat", offsetFleet(-8, -70, 5, 0), mark1, 0},
      {"onto Mark 1 over a foiler's arc of 45 m at 1 Hz", arcFleet(45, 15, 1000), mark1, 0},
  };
  for (const auto& c : into) {
    const ReachEvidence r = reachesOffMark(c.doc, c.mark, 0, 0, -1, true);
    EXPECT_EQ(r.passed, 10) << c.name;
    EXPECT_EQ(r.reached, c.reached) << c.name;
  }
  // The last leg rounds no mark: boats that pass Mark 1 only on it are not counted.
  RaceDoc last = offsetFleet(-8, -70, 5, 0);
  for (auto& b : last.boats) b.finishingTs = b.fixes.front().ts;
  const ReachEvidence r = reachesOffMark(last, mark1, 0, 0, -1);
  EXPECT_EQ(r.passed, 0);
  EXPECT_EQ(r.reached, 0);
}

TEST(NameMarks, NamesZonesByWhereTheyLieAgainstLineAndAxis) {
  const RaceDoc doc = fleetOf(10);
  struct Case {
    const char* name;
    std::vector<EngineZone> zones;
    std::vector<std::string> marks;
    std::vector<EngineVisit> visits = {};
  } cases[] = {
      {"gates by up and across", zonesAt({{1500, 0, 8}, {100, 30, 6}, {400, -900, 6}}),
       {"Mark 1", "Mark 4p/4s (leeward gate)", "Mark 3p/3s (outer gate)"}, passes({0, 1, 0, 2})},
      {"a line end is no mark", zonesAt({{5, 95, 10}, {-10, -110, 10}, {1500, 0, 8}}), {"Mark 1"}},
      {"a gate whose turns lie low on the arc, 70 m up the axis", zonesAt({{1500, 0, 8}, {70, 5, 6}}),
       {"Mark 1", "Mark 4p/4s (leeward gate)"}},
      {"offset beside Mark 1 with half the fleet", zonesAt({{1500, 0, 8}, {1490, -80, 5}}), {"Mark 1", "Mark 1a"}},
      {"offset turned by fewer is no mark", zonesAt({{1500, 0, 8}, {1490, -80, 4}}), {"Mark 1"}},
      {"tacks below Mark 1 on its layline are no offset", zonesAt({{1500, 0, 8}, {1400, -60, 8}}), {"Mark 1"}},
      // The last tack onto the layline, 45 degrees below Mark 1 (and closer than 0.1 L): no offset either.
      {"the last tack onto a layline is no offset", zonesAt({{1500, 0, 8}, {1430, -75, 6}}), {"Mark 1"}},
      {"an offset a little below square to the wind", zonesAt({{1500, 0, 8}, {1470, -85, 6}}), {"Mark 1", "Mark 1a"}},
      // The scan saw each boat turn there right after Mark 1, a short reach beside it; a wide arc over the top pulls
      // Mark 1's centre up and towards it.
      {"the offset the scan found, closer down from Mark 1's centre than beside it",
       zonesAt({{1520, 0, 10}, {1495, -40, 10, 0}}), {"Mark 1", "Mark 1a"}},
      {"the same place with no boat seen turning there after Mark 1", zonesAt({{1520, 0, 10}, {1495, -40, 10}}),
       {"Mark 1"}},
      {"a fast boat's arc over the top split in two is no offset", zonesAt({{1530, -20, 8}, {1507, -8, 10, 0}}),
       {"Mark 1"}},
      {"an offset the scan split off the layline tacks below it, farther than 0.1 L",
       zonesAt({{1500, 0, 9}, {1490, -155, 10, 2}, {1410, -130, 5}}), {"Mark 1", "Mark 1a"}},
      // A fast fleet loops wide below its leeward gate: the gate is where the most boats turned.
      {"the leeward gate where the fleet turned, not the loop below it",
       zonesAt({{1500, 0, 10}, {47, 129, 5}, {75, 53, 10}}), {"Mark 1", "Mark 4p/4s (leeward gate)"}},
      // Layline tack clusters: off the axis, and not both near Mark 2's distance off it and low down.
      {"tack clusters are no gates",
       zonesAt({{1500, 0, 8}, {700, 400, 6}, {300, -500, 6}, {434, 405, 6}, {782, 711, 6}}), {"Mark 1"},
       passes({0, 1, 2, 3, 4})},
      {"a gate high up the beat is no leeward gate", zonesAt({{1500, 0, 8}, {600, 20, 6}}), {"Mark 1"}},
      {"the outer gate at the bottom of the run from Mark 2", zonesAt({{1500, 0, 8}, {100, 0, 6}, {260, 940, 6}}),
       {"Mark 1", "Mark 4p/4s (leeward gate)", "Mark 3p/3s (outer gate)"}, passes({0, 1, 0, 2})},
      {"the outer gate reached from the offset", zonesAt({{1500, 0, 8}, {1490, -80, 5}, {100, 0, 6}, {260, 940, 6}}),
       {"Mark 1", "Mark 1a", "Mark 4p/4s (leeward gate)", "Mark 3p/3s (outer gate)"}, passes({0, 1, 2, 0, 1, 3})},
      {"an outer loop rounds no leeward gate", zonesAt({{1500, 0, 8}, {260, 940, 6}}),
       {"Mark 1", "Mark 3p/3s (outer gate)"}, passes({0, 1, 0, 1})},
      // Where the outer gate would lie, the tacks of a fast fleet beating from the leeward gate to a windward finish.
      {"tacks on the beat from the leeward gate are no outer gate", zonesAt({{1500, 0, 8}, {100, 0, 6}, {260, 940, 6}}),
       {"Mark 1", "Mark 4p/4s (leeward gate)"}, passes({0, 1, 0, 1, 2})},
      {"one pass of two from the leeward gate is one too many", zonesAt({{1500, 0, 8}, {100, 0, 6}, {260, 940, 6}}),
       {"Mark 1", "Mark 4p/4s (leeward gate)"}, passes({0, 2, 1, 0, 1, 2})},
      {"a zone the fleet never passed together is no outer gate", zonesAt({{1500, 0, 8}, {100, 0, 6}, {260, 940, 6}}),
       {"Mark 1", "Mark 4p/4s (leeward gate)"}, passes({0, 1, 0})},
  };
  for (const auto& c : cases) {
    const auto marks = nameMarks(c.zones, c.visits, doc, kNorth, kGun);
    EXPECT_EQ(names(marks), c.marks) << c.name;
  }
  const auto loop = nameMarks(cases[12].zones, cases[12].visits, doc, kNorth, kGun);
  ASSERT_EQ(loop.size(), 2u);
  EXPECT_EQ(loop[1].zoneId, 2);
  const auto layout = nameMarks(cases[0].zones, cases[0].visits, doc, kNorth, kGun);
  EXPECT_EQ(layout[1].zoneId, 1);
  EXPECT_EQ(layout[2].zoneId, 2);
  EXPECT_DOUBLE_EQ(layout[0].confidence, 0.8);
  EXPECT_EQ(layout[0].boatsAgreeing, 8);
  EXPECT_FALSE(layout[0].predicted);
  // No start line or no zones: no marks.
  RaceDoc noLine = doc;
  noLine.facts.startLine.reset();
  EXPECT_TRUE(nameMarks(cases[0].zones, cases[0].visits, noLine, kNorth, kGun).empty());
  EXPECT_TRUE(nameMarks({}, {}, doc, kNorth, kGun).empty());
}

// A windward finish laid just below Mark 1 (1 500 m up the axis, which runs north): the finish pin 78 m from it, the
// line 20 m below it. Ten boats, 15 s apart, beat to Mark 1 (the first `pinFirst` of them by a tack at the pin), run to
// the leeward gate, and on their last leg (from the gate on) beat back, tack at the pin, miss the line and turn above
// it.
RaceDoc windwardFinishFleet(int pinFirst, bool staged) {
  RaceDoc d = fleetOf(0);
  for (int b = 0; b < 10; ++b) {
    BoatPath p(std::to_string(b), kT0 + b * 15000.0, 0, 0);
    p.to(700, -300);
    if (b < pinFirst) p.to(1475, 90);
    p.to(1500, 0).to(100, 0);
    if (staged) p.boat.finishingTs = p.ts;
    p.to(800, 500).to(1475, 90).to(1495, 120).to(1560, 150).to(1540, 220);
    d.boats.push_back(p.boat);
  }
  d.facts.startLine = Line{at(0, 100), at(0, -100)};
  d.facts.finishLine = Line{at(1480, 75), at(1480, 155)};
  return d;
}

TEST(NameMarks, MarkOneBesideTheFinishLineIsNoLineEnd) {
  // Mark 1, the pin tacks, the turns above the line, the leeward gate.
  const auto mark1 = ZoneAt{1500, 0, 10};
  const auto pin = ZoneAt{1475, 90, 10};
  const auto above = ZoneAt{1560, 150, 10};
  const auto gate = ZoneAt{100, 0, 10};
  const std::vector<std::string> both{"Mark 1", "Mark 4p/4s (leeward gate)"};
  struct Case {
    const char* name;
    int pinFirst;
    bool staged;
    std::vector<EngineZone> zones;
    std::vector<std::string> marks;
    std::optional<int> mark1 = 0;
  } cases[] = {
      {"the pin's tacks all on the last leg", 0, true, zonesAt({mark1, pin, gate}), both},
      {"half the fleet tacked at the pin on the first beat too", 5, true, zonesAt({mark1, pin, gate}), both},
      {"the turns above the line all on the last leg", 0, true, zonesAt({mark1, pin, above, gate}), both},
      // The scan read the tacks at the pin and Mark 1 right after them as a mark and its offset.
      {"Mark 1 paired as the pin's offset", 5, true, zonesAt({{1500, 0, 10, 1}, pin, gate}), both},
      // Without stages, nothing tells a mark from a line end: both are left out, and the gate alone lies low.
      {"no stages in the rows", 0, false, zonesAt({mark1, pin, gate}), {}, std::nullopt},
      {"no stages: the turns above the line taken for Mark 1", 0, false, zonesAt({mark1, pin, above, gate}), both, 2},
  };
  for (const auto& c : cases) {
    const RaceDoc doc = windwardFinishFleet(c.pinFirst, c.staged);
    const auto marks = nameMarks(c.zones, {}, doc, kNorth, kGun);
    EXPECT_EQ(names(marks), c.marks) << c.name;
    if (!marks.empty()) {
      EXPECT_EQ(marks[0].zoneId, c.mark1) << c.name;
    }
  }
}

// Ten boats; `turning` of them sail from Mark 1 (1 500 m up) to the reaching mark at (north, east) metres and turn
// there for the outer gate (or, with bearAwayDeg, bear away by that much onto a broad reach), the others run straight
// down the axis.
RaceDoc reachingFleet(int turning, std::optional<double> bearAwayDeg = std::nullopt) {
  RaceDoc d = fleetOf(0);
  const double north = 1500 + 1000.5 * std::cos(geo::toRad(110)), east = 1000.5 * std::sin(geo::toRad(110));
  for (int b = 0; b < 10; ++b) {
    BoatPath p(std::to_string(b), kT0 + b * 5000.0, 1500, 0);
    if (b < turning && bearAwayDeg) {
      const double leave = geo::toRad(110 + *bearAwayDeg);
      p.to(north, east + b * 3).to(north + 800 * std::cos(leave), east + b * 3 + 800 * std::sin(leave));
    } else if (b < turning) {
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
  // The boats beat up from the leeward gate, leave Mark 1 one after another from kT0, reach Mark 2 200 s later and
  // the outer gate about 130 s after that.
  const auto visits = passesAt({{1, -300}, {0, 25}, {2, 357}});
  {
    const RaceDoc doc = reachingFleet(6);
    const auto marks = nameMarks(zones, visits, doc, kNorth, kGun);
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
  // A fleet at the outer gate before it turned at Mark 2 did not run there from Mark 2: neither is a mark.
  EXPECT_EQ(names(nameMarks(zones, passesAt({{1, -300}, {0, 25}, {2, 120}}), reachingFleet(6), kNorth, kGun)),
            (std::vector<std::string>{"Mark 1", "Mark 4p/4s (leeward gate)"}));
  // Four of ten turning is too few.
  EXPECT_EQ(nameMarks(zones, visits, reachingFleet(4), kNorth, kGun).size(), 3u);
  // A fast fleet runs at a wide angle and bears away there by less than the turn angle: half of it sailing through
  // the probe shows Mark 2 where it passed; fewer do not.
  {
    const auto marks = nameMarks(zones, visits, reachingFleet(6, 30), kNorth, kGun);
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks.back().name, "Mark 2");
    EXPECT_EQ(marks.back().boatsAgreeing, 6);
    ASSERT_TRUE(marks.back().visitTs);
    EXPECT_LT(geo::distanceMeters(marks.back().lat, marks.back().lon, probe.lat, probe.lon), 60);
    EXPECT_EQ(nameMarks(zones, visits, reachingFleet(4, 30), kNorth, kGun).size(), 3u);
  }
  // Without an outer gate no Mark 2 is looked for, however many boats turned there.
  EXPECT_EQ(names(nameMarks(zonesAt({{1500, 0, 8}, {100, 30, 6}}), passes({0, 1, 0}), reachingFleet(10), kNorth, kGun)),
            (std::vector<std::string>{"Mark 1", "Mark 4p/4s (leeward gate)"}));
  // A zone just below the reaching mark is no outer gate (it lies at the top of the run, not at its bottom), so no
  // Mark 2 is looked for either.
  const double pn = 1500 + 1000.5 * std::cos(geo::toRad(110)), pe = 1000.5 * std::sin(geo::toRad(110));
  const auto onGate = zonesAt({{1500, 0, 8}, {100, 30, 6}, {pn - 40, pe, 6}});
  EXPECT_EQ(names(nameMarks(onGate, visits, reachingFleet(6), kNorth, kGun)),
            (std::vector<std::string>{"Mark 1", "Mark 4p/4s (leeward gate)"}));
}

// Ten foilers at 15 m/s reach from Mark 1 (1 500 m up) to the reaching mark, rounding it 3-30 m outside, bear away
// there by only 30 degrees onto a broad reach and, with gybeAfterM, gybe by 80 degrees that far down the run, still
// inside the probe circle; one fix every stepMs.
RaceDoc foilerFleet(double stepMs, std::optional<double> gybeAfterM) {
  RaceDoc d = fleetOf(0);
  const double north = 1500 + 1000.5 * std::cos(geo::toRad(110)), east = 1000.5 * std::sin(geo::toRad(110));
  const double run = geo::toRad(140), gybed = geo::toRad(220);
  for (int b = 0; b < 10; ++b) {
    BoatPath p(std::to_string(b), kT0 + b * 5000.0, 1500, 0);
    const double n0 = north, e0 = east + 3 + b * 3;
    p.to(n0, e0, 15, stepMs);
    const double leg = gybeAfterM.value_or(600);
    const double n1 = n0 + leg * std::cos(run), e1 = e0 + leg * std::sin(run);
    p.to(n1, e1, 15, stepMs);
    if (gybeAfterM) p.to(n1 + 400 * std::cos(gybed), e1 + 400 * std::sin(gybed), 15, stepMs);
    d.boats.push_back(p.boat);
  }
  d.facts.startLine = Line{at(0, 100), at(0, -100)};
  return d;
}

TEST(PredictMark2, StandsWhereAFastFleetBoreAwayNotWhereItGybedBelow) {
  struct Case {
    const char* name;
    double stepMs;
    std::optional<double> gybeAfterM;
  } cases[] = {
      {"bearing away only, at 1 Hz", 1000, std::nullopt},
      {"bearing away only, at 10 Hz", 100, std::nullopt},
      {"gybing 100 m below, at 1 Hz", 1000, 100},
      {"gybing 100 m below, at 10 Hz", 100, 100},
      {"gybing 60 m below, at 5 Hz", 200, 60},
  };
  const double north = 1500 + 1000.5 * std::cos(geo::toRad(110)), east = 1000.5 * std::sin(geo::toRad(110));
  // The median boat's rounding, 18 m outside the mark.
  const geo::LatLon rounded = at(north, east + 18);
  const auto zones = zonesAt({{1500, 0, 8}, {100, 30, 6}, {500, 900, 6}});
  // Up from the leeward gate, round Mark 1 from kT0, at Mark 2 about 90 s later, then on down to the outer gate.
  const auto visits = passesAt({{1, -300}, {0, 25}, {2, 200}});
  for (const auto& c : cases) {
    const auto marks = nameMarks(zones, visits, foilerFleet(c.stepMs, c.gybeAfterM), kNorth, kGun);
    ASSERT_EQ(marks.size(), 4u) << c.name;
    const NamedMark& m2 = marks.back();
    EXPECT_EQ(m2.name, "Mark 2") << c.name;
    EXPECT_EQ(m2.boatsAgreeing, 10) << c.name;
    EXPECT_LT(geo::distanceMeters(m2.lat, m2.lon, rounded.lat, rounded.lon), 10) << c.name;
  }
}

// Ten boats, 5 s apart, sailing `laps` outer loops from Mark 1 (1 500 m up): the reach to Mark 2, rounded on a curve,
// the run to the outer gate (500 m up, 900 m east), the beat back; one fix every `stepMs`.
RaceDoc outerLoops(int laps, double stepMs) {
  RaceDoc d = fleetOf(0);
  const double north = 1500 + 1000.5 * std::cos(geo::toRad(110)), east = 1000.5 * std::sin(geo::toRad(110));
  for (int b = 0; b < 10; ++b) {
    BoatPath p(std::to_string(b), kT0 + b * 5000.0, 1500, 0);
    for (int lap = 0; lap < laps; ++lap) {
      // Round Mark 2 on a curve from 20 m before it to 20 m after it, as a boat sails it.
      const double inN = 1500 - north, inE = -east, inD = std::hypot(inN, inE);
      const double outN = 500 - north, outE = 900 - east, outD = std::hypot(outN, outE);
      for (int k = 0; k <= 8; ++k) {
        const double t = k / 8.0;
        const double aN = north + 20 * inN / inD, aE = east + 20 * inE / inD;
        const double cN = north + 20 * outN / outD, cE = east + 20 * outE / outD;
        p.to((1 - t) * (1 - t) * aN + 2 * t * (1 - t) * north + t * t * cN,
             (1 - t) * (1 - t) * aE + 2 * t * (1 - t) * east + t * t * cE, 5, stepMs);
      }
      p.to(500, 900, 5, stepMs).to(1500, 0, 5, stepMs);
    }
    d.boats.push_back(p.boat);
  }
  d.facts.startLine = Line{at(0, 100), at(0, -100)};
  return d;
}

TEST(PredictMark2, AnOuterLoopAtAnyFixRateShowsMarkTwoEachLap) {
  struct Case {
    const char* name;
    int laps;
    double stepMs;
  } cases[] = {
      {"twice round at 1 Hz", 2, 1000},
      {"twice round at 10 Hz", 2, 100},
      {"once round at 5 Hz", 1, 200},
  };
  // No leeward gate: an outer loop never rounds it.
  const auto zones = zonesAt({{1500, 0, 8}, {500, 900, 6}});
  for (const auto& c : cases) {
    // Mark 1 every 600 s from kT0, the outer gate 330 s after it; each boat 5 s behind the one before.
    const auto visits = c.laps == 2 ? passesAt({{0, 25}, {1, 352}, {0, 625}, {1, 952}}) : passesAt({{0, 25}, {1, 352}});
    const auto marks = nameMarks(zones, visits, outerLoops(c.laps, c.stepMs), kNorth, kGun);
    ASSERT_EQ(names(marks), (std::vector<std::string>{"Mark 1", "Mark 3p/3s (outer gate)", "Mark 2"})) << c.name;
    EXPECT_EQ(marks.back().boatsAgreeing, 10) << c.name;
    ASSERT_EQ(marks.back().passTs.size(), static_cast<std::size_t>(c.laps)) << c.name;
    // The fleet is there 5 s a boat apart; the laps lie a beat, a reach and a run apart.
    const double lapMs = 1000 * (1000.5 + 2 * 1000) / 5;
    if (c.laps == 2) {
      EXPECT_GT(marks.back().passTs[1] - marks.back().passTs[0], lapMs * 0.8) << c.name;
    }
  }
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
