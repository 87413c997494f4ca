#include "engine/course/fleet_legs.h"

#include <gtest/gtest.h>

#include "engine/testing/fleet_doc.h"

namespace selvane::course::fleet {
namespace {

using testing::at;
using testing::BoatPath;
using testing::fixAt;
using testing::kNaN;

constexpr double kT0 = 1.7e12;

struct Columns {
  std::vector<double> ts, lat, lon;
  std::vector<std::uint8_t> stage;
};

FleetTrack trackOf(const std::string& id, const std::optional<std::string>& sail, const Columns& c) {
  FleetTrack t;
  t.id = id;
  t.sail = sail;
  t.ts = c.ts;
  t.lat = c.lat;
  t.lon = c.lon;
  t.stage = c.stage;
  return t;
}

TEST(RaceDocFromTracks, KeepsCompetitorsWithTwoFixesSortedBySail) {
  const auto p = at(0, 0);
  const auto R = static_cast<std::uint8_t>(StageCode::Racing), F = static_cast<std::uint8_t>(StageCode::Finished),
             O = static_cast<std::uint8_t>(StageCode::Other);
  const Columns two{{kT0 + 2000, kT0 + 1000}, {p.lat, p.lat}, {p.lon, p.lon}, {F, R}};
  const Columns oneValid{{kT0, kT0 + 1000}, {p.lat, kNaN}, {p.lon, p.lon}, {R, O}};
  const Columns early{{kT0 - 5000, kT0}, {p.lat, p.lat}, {p.lon, p.lon}, {R, F}};
  std::vector<FleetTrack> tracks{trackOf("1", "B2", two), trackOf("2", "a1", two), trackOf("3", std::nullopt, two),
                                 trackOf("4", "one", oneValid), trackOf("5", "mark", early),
                                 trackOf("6", "rc", early), trackOf("7", "ign", early), trackOf("8", "del", early)};
  tracks[4].isMark = true;
  tracks[5].isRC = true;
  tracks[6].semanticRole = "ignored";
  tracks[7].deleted = true;
  RaceFacts facts;
  facts.raceNumber = 3;
  const RaceDoc d = raceDocFromTracks(tracks, facts);
  EXPECT_EQ(d.source, "dorozuded");
  EXPECT_EQ(d.facts.raceNumber, 3);
  ASSERT_EQ(d.boats.size(), 3u);
  EXPECT_EQ(d.boats[0].id, "3");  // no label sorts as empty text
  EXPECT_EQ(d.boats[1].sail, "a1");
  EXPECT_EQ(d.boats[2].sail, "B2");
  EXPECT_EQ(d.boats[2].fixes.front().ts, kT0 + 1000);  // fixes in time order
  // The one-fix boat's racing fix still counts for the gun; the marks' fixes do not.
  EXPECT_EQ(d.raceStage.gunTs, kT0);
  EXPECT_EQ(d.raceStage.endTs, kT0 + 2000);

  // The page's own locale order wins when every track carries it.
  for (std::size_t k = 0; k < tracks.size(); ++k) tracks[k].sailRank = static_cast<int>(tracks.size() - k);
  EXPECT_EQ(raceDocFromTracks(tracks, facts).boats[0].id, "3");
  EXPECT_EQ(raceDocFromTracks(tracks, facts).boats[2].id, "1");
}

TEST(MarkPassTs, FirstFixWithinSixtyElseClosestWithinOneTwenty) {
  struct Case {
    std::vector<double> distances;
    std::optional<int> pass;  // index of the fix giving the pass
  } cases[] = {{{70, 55, 40}, 1}, {{100, 90, 95}, 1}, {{130, 125, 121}, std::nullopt}, {{}, std::nullopt}};
  for (const auto& c : cases) {
    std::vector<EngineFix> f;
    for (std::size_t i = 0; i < c.distances.size(); ++i) f.push_back(fixAt(kT0 + static_cast<double>(i) * 1000, c.distances[i], 0));
    const auto ts = markPassTs(f, at(0, 0), kT0, std::nullopt);
    EXPECT_EQ(ts, c.pass ? std::optional<double>(kT0 + *c.pass * 1000.0) : std::nullopt) << c.distances.size();
  }
  // Only fixes inside the window count.
  const std::vector<EngineFix> f{fixAt(kT0, 10, 0), fixAt(kT0 + 1000, 50, 0)};
  EXPECT_EQ(markPassTs(f, at(0, 0), kT0 + 500, kT0 + 2000), kT0 + 1000);
  EXPECT_FALSE(markPassTs(f, at(0, 0), kT0 + 1500, std::nullopt));
}

TEST(LineCrossTs, CrossingsBetweenTheEndsIncludingThroughAFixOnTheLine) {
  // A line along the parallel 45 N between 5.000 and 5.001 E.
  const geo::LatLon a{45, 5.000}, b{45, 5.001};
  auto fix = [](double t, double lat, double lon) { return EngineFix{kT0 + t * 1000, lat, lon, kNaN, kNaN}; };
  // Through a fix lying exactly on the line.
  const std::vector<EngineFix> through{fix(0, 44.9999, 5.0005), fix(1, 45.0, 5.0005), fix(2, 45.0001, 5.0005)};
  EXPECT_EQ(lineCrossTs(through, a, b, kT0, std::nullopt), kT0 + 2000);
  // Across the line's extension first, then between its ends.
  const std::vector<EngineFix> wide{fix(0, 44.9999, 5.003), fix(1, 45.0001, 5.003), fix(2, 44.9999, 5.0004),
                                    fix(3, 45.0001, 5.0006)};
  EXPECT_EQ(lineCrossTs(wide, a, b, kT0, std::nullopt), kT0 + 3000);
  // The window: a pair straddling `from` counts, a pair starting after `to` does not.
  EXPECT_EQ(lineCrossTs(wide, a, b, kT0 + 2500, std::nullopt), kT0 + 3000);
  EXPECT_FALSE(lineCrossTs(wide, a, b, kT0, kT0 + 1500));
  EXPECT_FALSE(lineCrossTs(std::vector<EngineFix>{}, a, b, kT0, std::nullopt));
}

TEST(LegStat, MeasuresDistanceMadeGoodAndGaps) {
  std::vector<EngineFix> f;
  for (int i = 0; i <= 100; ++i) f.push_back(fixAt(kT0 + i * 1000.0, i * 5.0, 0));
  f.push_back(fixAt(kT0 + 130000, 530, 0));  // a 30 s gap
  const auto start = interpolatePosition(f, kT0);
  const LegStat s = legStat(f, 1, kT0, start, kT0 + 100000);
  EXPECT_EQ(s.distM, 500);
  EXPECT_EQ(s.madeGoodM, 500);
  EXPECT_EQ(s.elapsedSec, 100);
  EXPECT_NEAR(*s.vmgKn, 5 / kMsPerKnot, 1e-9);
  EXPECT_TRUE(s.measured);
  const LegStat gap = legStat(f, 2, kT0 + 100000, interpolatePosition(f, kT0 + 100000), kT0 + 130000);
  EXPECT_FALSE(gap.measured);
  const LegStat none = legStat(f, 3, kT0, std::nullopt, kT0);
  EXPECT_EQ(none.madeGoodM, 0);
  EXPECT_FALSE(none.vmgKn);
  // Interpolation between fixes, and clamped to the track's ends.
  EXPECT_NEAR(interpolatePosition(f, kT0 + 500)->lat, (f[0].lat + f[1].lat) / 2, 1e-12);
  EXPECT_EQ(interpolatePosition(f, kT0 - 1)->lat, f.front().lat);
  EXPECT_EQ(interpolatePosition(f, kT0 + 1e9)->lat, f.back().lat);
  EXPECT_FALSE(interpolatePosition(std::vector<EngineFix>{}, kT0));
}

// One boat: from the line's middle up to Mark 1, 1 060 m up (passed 60 m short of it, 1 000 m made good), and back
// across the finish line 2 400 s after the gun.
struct OneLap {
  RaceDoc doc;
  std::vector<NamedMark> marks;
  GunEstimate gun{kT0, "", 1};
  CourseFit course;

  OneLap() {
    BoatPath p("1", kT0, 0, 0);
    p.to(1060, 0, 2120.0 / 2400).to(-3, 0, 2120.0 / 2400);
    doc.boats.push_back(p.boat);
    doc.facts.startLine = Line{at(0, 50), at(0, -50)};
    doc.facts.finishLine = doc.facts.startLine;
    marks.push_back({"Mark 1", at(1060, 0).lat, at(1060, 0).lon, 1, 1, 0, false, {}, {}, {}, false});
    // A named course of one mark, as the classifier would hand it over.
    course.letter = "M1";
    course.sequence = {Token::M1};
  }
};

TEST(BoatLegs, MarkLegsThenTheFinishWithTotals) {
  OneLap lap;
  const auto legs = boatLegs(lap.marks, lap.doc, lap.gun, lap.course);
  ASSERT_EQ(legs.size(), 1u);
  const EngineBoatLegs& b = legs[0];
  ASSERT_EQ(b.legs.size(), 2u);
  EXPECT_EQ(b.legs[0].n, 1);
  EXPECT_EQ(b.legs[1].ts0, b.legs[0].ts1);
  ASSERT_TRUE(b.finishTs);
  EXPECT_EQ(b.finishTs, b.legs[1].ts1);
  EXPECT_NEAR(*b.totalTimeSec, 2400, 2);
  EXPECT_NEAR(b.legs[0].madeGoodM + b.legs[1].madeGoodM, 2000, 5);
  EXPECT_EQ(b.overallVmgKn, 1.6);
  EXPECT_EQ(b.totalDistM, b.legs[0].distM + b.legs[1].distM);

  // A course whose second mark was never reached keeps the first leg and has no finish.
  CourseFit two = lap.course;
  two.sequence = {Token::M1, Token::LeewardGate};
  std::vector<NamedMark> marks = lap.marks;
  marks.push_back({"Mark 4p/4s (leeward gate)", at(5000, 0).lat, at(5000, 0).lon, 1, 1, 1, false, {}, {}, {}, false});
  const auto incomplete = boatLegs(marks, lap.doc, lap.gun, two)[0];
  EXPECT_EQ(incomplete.legs.size(), 1u);
  EXPECT_FALSE(incomplete.finishTs);
  EXPECT_FALSE(incomplete.totalTimeSec);
  EXPECT_FALSE(incomplete.overallVmgKn);
  // A mark the sequence names but nobody named stops the course as well.
  EXPECT_TRUE(boatLegs({}, lap.doc, lap.gun, lap.course)[0].legs.empty());
  // No course named: the legs are unclassified, none is measured along the sailed sequence.
  CourseFit none = lap.course;
  none.letter.reset();
  const auto unclassified = boatLegs(lap.marks, lap.doc, lap.gun, none);
  ASSERT_EQ(unclassified.size(), 1u);
  EXPECT_EQ(unclassified[0].id, "1");
  EXPECT_TRUE(unclassified[0].legs.empty());
  EXPECT_FALSE(unclassified[0].finishTs);
  EXPECT_EQ(unclassified[0].coveragePct, lap.doc.boats[0].coveragePct);
}

EngineBoatLegs boatWith(const std::string& sail, std::vector<std::pair<double, bool>> legEnds,
                        std::optional<double> finish) {
  EngineBoatLegs b;
  b.id = sail;
  b.sail = sail;
  double t = kT0;
  for (const auto& [end, measured] : legEnds) {
    LegStat l;
    l.n = static_cast<int>(b.legs.size()) + 1;
    l.ts0 = t;
    l.ts1 = end;
    l.distM = 1000 + 10 * static_cast<double>(b.legs.size());
    l.measured = measured;
    b.legs.push_back(l);
    t = end;
  }
  b.finishTs = finish;
  return b;
}

TEST(AppView, WinnerOnlyAmongFinishersAndTheLegOneMedian) {
  EngineDoc doc;
  doc.course.letter = "L2";
  doc.marks = {{"Mark 1", 1, 2, 0.9, 9, false, 10, 1500}, {"Mark 2", 3, 4, 0.6, 6, true, std::nullopt, std::nullopt}};
  // Nobody finished: the longest leg is a mark leg, and its end is no finish.
  doc.boats = {boatWith("A", {{kT0 + 500, true}, {kT0 + 900, true}}, std::nullopt),
               boatWith("B", {{kT0 + 400, false}, {kT0 + 800, true}}, std::nullopt),
               boatWith("C", {{kT0 + 450, true}}, std::nullopt)};
  EngineView v = appView(&doc);
  EXPECT_FALSE(v.winner);
  ASSERT_TRUE(v.leg1MedianM);
  EXPECT_EQ(*v.leg1MedianM, 1000);
  EXPECT_EQ(v.marks[0].provenance, "fleet");
  EXPECT_EQ(v.marks[1].provenance, "predicted-then-confirmed");
  EXPECT_EQ(v.marks[0].bearing, 10);
  EXPECT_FALSE(v.marks[1].bearing);

  doc.boats.push_back(boatWith("D", {{kT0 + 300, true}, {kT0 + 950, true}, {kT0 + 1200, true}}, kT0 + 1200));
  doc.boats.push_back(boatWith("E", {{kT0 + 350, true}, {kT0 + 700, true}, {kT0 + 1100, true}}, kT0 + 1100));
  v = appView(&doc);
  ASSERT_TRUE(v.winner);
  EXPECT_EQ(v.winner->sail, "E");
  EXPECT_EQ(v.winner->finishTs, kT0 + 1100);
  EXPECT_EQ(v.winner->distM, 1000 + 1010 + 1020);

  doc.course.letter.reset();
  v = appView(&doc);
  EXPECT_FALSE(v.winner);
  EXPECT_FALSE(v.leg1MedianM);
  EXPECT_EQ(v.boats.size(), 5u);

  const EngineView empty = appView(nullptr);
  EXPECT_TRUE(empty.marks.empty());
  EXPECT_FALSE(empty.course);
  EXPECT_FALSE(empty.gun);
  EXPECT_TRUE(empty.wind.empty());
}

TEST(AnalyseRace, SaysWhatIsMissing) {
  OneLap lap;
  struct Case {
    const char* name;
    bool line;
    std::optional<double> stageGun;
    std::vector<std::string> warnings;
  } cases[] = {
      {"no line, stage gun", false, kT0, {"no wind axis — no start line to anchor it"}},
      {"no line, no gun",
       false,
       std::nullopt,
       {"no race_stage and no start line to pack against", "no wind axis — no start line to anchor it"}},
      {"line, stage gun, one boat", true, kT0, {"no wind axis — fewer than 5 boats turned at one place after the gun"}},
  };
  for (const auto& c : cases) {
    RaceDoc d = lap.doc;
    if (!c.line) d.facts.startLine.reset();
    d.raceStage.gunTs = c.stageGun;
    const EngineDoc e = analyseRace(d);
    EXPECT_EQ(e.warnings, c.warnings) << c.name;
    EXPECT_TRUE(e.marks.empty()) << c.name;
    EXPECT_TRUE(e.boats.empty()) << c.name;
    EXPECT_TRUE(e.wind.empty()) << c.name;
    EXPECT_EQ(e.course.warning, "no Appendix S course fully explains the sailed sequence (empty)") << c.name;
  }
}

}  // namespace
}  // namespace selvane::course::fleet
