// The fleet-derived course engine on generated races, against the generator's ground truth. Only what the engine
// must get right whatever the fleet does is held here (gun, wind axis, Mark 1, cleaning, coverage, finish crossings);
// which course shape the naming heuristics arrive at is not.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "engine/core/angles.h"
#include "engine/course/fleet_legs.h"
#include "engine/course/roles.h"
#include "engine/testing/fleet_score.h"
#include "engine/testing/fleet_tracks.h"

namespace selvane::course::fleet {
namespace {

struct Generated {
  const char* name;
  std::uint64_t seed;
  regatta::CourseShape shape;
  bool faults;
  bool finishers;  // the engine's marks lead the boats to their finish (a heuristic outcome, fixed by the seed)
};

class FleetEngineOnGeneratedRace : public ::testing::TestWithParam<Generated> {};

TEST_P(FleetEngineOnGeneratedRace, AgreesWithTheGroundTruth) {
  const Generated& p = GetParam();
  regatta::Options o;
  regatta::applyPreset("S", o);
  o.seed = p.seed;
  o.shape = p.shape;
  o.faults = p.faults;
  const auto g = testing::generatedFleet(o);
  const auto& truth = *g.truth;
  const EngineRun run = runCourseEngineV2(g.tracks, g.facts);
  const EngineDoc& d = run.doc;

  // Only the competitors, each once.
  EXPECT_EQ(d.boats.size(), truth.boats.size());

  // The gun is the first racing row, and the fleet leaving the line agrees with it.
  ASSERT_TRUE(d.gun.ts);
  ASSERT_TRUE(truth.stageGunTs);
  EXPECT_EQ(*d.gun.ts, static_cast<double>(*truth.stageGunTs));
  EXPECT_EQ(d.gun.confidence, 1) << d.gun.how;

  // The wind axis points into the wind at the gun.
  ASSERT_EQ(d.wind.size(), 1u);
  double windAtGun = 0;
  for (const auto& w : truth.wind) {
    if (w.ts >= truth.gunTs) {
      windAtGun = w.directionDeg;
      break;
    }
  }
  EXPECT_LT(core::absAngleDiffDeg(d.wind[0].deg, windAtGun), 5) << d.wind[0].how;

  // Mark 1 is the windward mark.
  ASSERT_FALSE(d.marks.empty());
  EXPECT_EQ(d.marks[0].name, "Mark 1");
  for (const auto& m : truth.marks) {
    if (m.role == "top") {
      EXPECT_LT(geo::distanceMeters(m.lat, m.lon, d.marks[0].lat, d.marks[0].lon), 80);
    }
  }

  // Spikes and fixes thrown to (0, 0) are dropped; gaps show in the coverage.
  std::map<std::string, double> longestGap;
  int thrown = 0;
  for (const auto& f : truth.faults) {
    if (f.kind == "spike" || f.kind == "zero_fix") ++thrown;
    if (f.kind == "gap") {
      auto& v = longestGap[std::to_string(f.sn)];
      v = std::max(v, static_cast<double>(f.toTs - f.ts) / 1000);
    }
  }
  ASSERT_TRUE(d.cleaned);
  EXPECT_GE(d.cleaned->rejected, thrown);
  for (const auto& b : d.boats) {
    const double gap = longestGap.count(b.id) ? longestGap[b.id] : 0;
    EXPECT_EQ(b.longestGapSec, gap > kCoverageGapSec ? gap : 0) << b.id;
  }

  // Finishing through the start line: every finish the engine finds is the boat's true crossing, at the next fix.
  if (truth.finishIsStartLine) {
    int finishers = 0;
    for (const auto& b : d.boats) {
      if (!b.finishTs) continue;
      ++finishers;
      for (const auto& tb : truth.boats) {
        if (std::to_string(tb.sn) != b.id) continue;
        ASSERT_TRUE(tb.finishTs) << b.id;
        // The generator's crossing is interpolated between fixes and against the line ends at the gun.
        EXPECT_GE(*b.finishTs, static_cast<double>(*tb.finishTs) - 1000) << b.id;
        EXPECT_LE(*b.finishTs, static_cast<double>(*tb.finishTs) + 2000) << b.id;
      }
    }
    if (p.finishers) {
      EXPECT_GT(finishers, 0);
    }
  }

  // The view carries the analysis through.
  EXPECT_EQ(run.app.marks.size(), d.marks.size());
  EXPECT_EQ(run.app.boats.size(), d.boats.size());
  ASSERT_TRUE(run.app.course);
  EXPECT_EQ(run.app.course->letter.has_value(), !run.app.course->warning.has_value());
}

INSTANTIATE_TEST_SUITE_P(Presets, FleetEngineOnGeneratedRace,
                         ::testing::Values(Generated{"WindwardLeewardClean", 2, regatta::CourseShape::WindwardLeeward,
                                                     false, true},
                                           Generated{"WindwardLeewardFaults", 1,
                                                     regatta::CourseShape::WindwardLeeward, true, false},
                                           Generated{"TrapezoidFaults", 3, regatta::CourseShape::Trapezoid, true,
                                                     false}),
                         [](const auto& param) { return std::string(param.param.name); });

// Foilers at 25-45 kn round Mark 1 and its offset a few seconds apart, on arcs wider than a slow boat's, and loop wide
// about the leeward gate; slower boats round Mark 1 on an arc that pulls its zone up towards the offset. Each of these
// races once named the wrong course or a mark where none is laid.
TEST(FleetEngineOnGeneratedFleets, NamesTheLaidCourseAndNoMarkThatIsNotThere) {
  enum class Expect {
    LaidCourse,   // the laid course's letter, and no mark where none is laid
    NoCourse,     // no letter rather than a wrong one, and no mark where none is laid
    LaidLetter,   // the letter only: a mark is still misplaced (the reason is in the row)
    NoFalseMark,  // no mark where none is laid; the letter not yet the laid one (a mark is still missed)
    WeakFit,      // no full fit, the laid course named or the runner-up (the evidence for a mark is weak)
  };
  struct Case {
    const char* cell;
    std::uint64_t seed;
    const char* why;
    Expect expect = Expect::LaidCourse;
  } cases[] = {
      {"LA2/foiler/1hz", 1, "too few boats turned at Mark 1 to make a visit"},
      {"LA2/foiler/1hz", 3, "the leeward gate split as if it held an offset"},
      {"LA2/foiler/1hz", 5, "the offset's bends ran on from Mark 1's"},
      {"LA2/foiler/1hz", 6, "the offset's bends ran on from Mark 1's"},
      {"WA2/foiler/10hz", 3, "no zone at Mark 1: the axis pointed at the leeward gate"},
      {"WA2/foiler/10hz", 4, "the offset missed"},
      // The foilers tack onto the layline 110 m beside the top mark, by the finish line, and reach over the mark to
      // its offset: Mark 1's zone lies within reach of the finish pin (once taken for the line's end, and the leeward
      // gate named Mark 1), 70 m off the mark, and the offset 180 m from the zone's centre. Faster fixes split the
      // turn at the mark, 95 m from the zone's centre: the offset is still missed.
      {"WA2/foiler/10hz", 8, "Mark 1 by the finish pin", Expect::NoFalseMark},
      {"WA2/foiler/1hz", 8, "the offset farther from Mark 1's zone than a reach; finishing boats' turns pulled it"},
      {"WA3s/foiler/5hz", 9, "Mark 1's second pass counted at its offset's zone"},
      {"L2/foiler/1hz", 2, "a gybe right after the bear-away taken for the offset"},
      {"L2/foiler/1hz", 8, "a gybe right after the bear-away taken for the offset"},
      {"L2/foiler/5hz", 8, "two zones on the arc over the top, the lower on the side the fleet came from"},
      {"LA2s/dinghy/5hz", 8, "which way the fleet turned at Mark 1 read over the offset too, half a turn either way"},
      {"OTI2/foiler/1hz", 1, "a foiler bears away at Mark 2 by less than the turn angle: no Mark 2"},
      {"OTI2/foiler/1hz", 7, "the outer gate taken at a wide loop outside it; Mark 2 at the foilers' gybes below it"},
      // Foilers bear away at Mark 2 by less than the turn angle: its turning fixes are their gybes on the run below.
      {"OTI2/foiler/5hz", 7, "Mark 2 at the foilers' gybes below it, 180 m off"},
      {"OTI3/foiler/10hz", 6, "Mark 2 at the foilers' gybes below it, 155 m off"},
      {"OTO3/foiler/1hz", 1, "Mark 2 at the foilers' gybes below it, 115 m off"},
      {"LA2/keelboat/1hz", 3, "the offset the scan found lay closer down from Mark 1's centre than beside it"},
      {"LA2/dinghy/1hz", 1, "the offset the scan found lay closer down from Mark 1's centre than beside it"},
      {"LA2/dinghy/5hz", 8, "the offset's turns split off the layline tacks below it, 125 m from Mark 1"},
      {"WA2/keelboat/5hz", 1, "one bend from Mark 1 over the reach to the offset: no second turn"},
      {"LA3/keelboat/1hz", 4, "one bend from Mark 1 over the reach to the offset: no second turn"},
      {"WA2/keelboat/5hz", 2, "the offset's bends too gentle to be turns, 105 m from Mark 1's zone"},
      {"WA2s/keelboat/1hz", 2, "the offset's bends too gentle to be turns, outside Mark 1's zone"},
      {"WA2/keelboat/1hz", 4, "the offset split off Mark 1's zone again beside its own zone, taken for Mark 1"},
      {"WA3s/keelboat/10hz", 2, "two zones at Mark 1, one named its offset"},
      {"WA2s/keelboat/10hz", 7, "Mark 1 and its offset, reached between on the level, merged as the halves of an arc"},
      // Three-lap offset courses: which zone is Mark 1 and which its offset.
      {"WA3s/dinghy/1hz", 6, "the top mark paired as the offset's offset: the tack beside the offset turns as Mark 1's"},
      {"LA3/dinghy/5hz", 7, "the offset split off the layline tacks below it and paired with them, not with Mark 1"},
      {"LA3/keelboat/5hz", 7, "Mark 1's zone pulled up by its arc, the offset's down by the tacks below it"},
      {"WA3/dinghy/10hz", 9, "Mark 1's zone pulled up by its arc, the offset's down by the tacks below it"},
      {"LA3/keelboat/10hz", 10, "Mark 1 two zones on its arc, the offset paired with the lower one"},
      {"WA3/dinghy/1hz", 2, "three zones over the top, the middle one the top's offset and the offset's mark"},
      {"WA3/keelboat/1hz", 5, "the two halves of Mark 1's arc are no mark and its offset"},
      {"L3/dinghy/1hz", 6, "a zone on the run 110 m across and 90 m down from Mark 1 is no offset"},
      {"W3s/dinghy/5hz", 7, "layline tacks 85 m across and 80 m down from Mark 1 are no offset"},
      // Where an outer gate would lie, the foilers' tacks on the beat from the leeward gate to a windward finish.
      {"WA2/dinghy/10hz", 6, "tacks on the last beat taken for an outer gate"},
      {"WA2/foiler/1hz", 2, "tacks on the last beat taken for an outer gate"},
      {"WA2s/foiler/1hz", 6, "tacks on the last beat taken for an outer gate"},
      {"WA3/foiler/10hz", 7, "tacks on the last beat taken for an outer gate"},
      {"WA3s/foiler/1hz", 7, "tacks on the last beat taken for an outer gate"},
      {"W3s/foiler/5hz", 7, "tacks on the last beat taken for an outer gate"},
      {"OTO2/keelboat/5hz", 2, "the outer gate reached from Mark 2 on both laps"},
      // A foiler's wide arc over the top bends twice, 30-80 m apart, and bears away the second time from the top of
      // its way: two zones, no mark and its offset.
      {"W3/foiler/1hz", 3, "the two halves of a loop over the top named Mark 1 and its offset"},
      {"W3s/foiler/10hz", 5, "the two halves of the arc over the top named Mark 1 and its offset"},
      {"L3/foiler/5hz", 5, "the two halves of the arc over the top named Mark 1 and its offset"},
      {"L2s/foiler/5hz", 3, "the two halves of the arc over the top named Mark 1 and its offset"},
      {"W3/dinghy/10hz", 1, "a gybe on the run 120 m from Mark 1, a minute after it, named its offset"},
      {"W3/foiler/10hz", 10, "the last tacks 100 m beside the top mark taken for Mark 1, the top for its offset"},
      {"W3/foiler/1hz", 4, "overstood: a tack 80 m beside the top, then a reach to it, split as a mark and its offset",
       Expect::WeakFit},
      {"W3/foiler/1hz", 5, "the arc's other half 80 m beside Mark 1, paired with no mark, named its offset",
       Expect::WeakFit},
      // Windward finishes laid just below the top mark, the finish pin within 80 m of Mark 1 and near the line.
      {"WA2/foiler/5hz", 2, "Mark 1 by the finish pin taken for the line's end"},
      {"WA3s/foiler/5hz", 6, "Mark 1 by the finish pin taken for the line's end"},
      // Foilers that miss the finish line circle about it on their last leg: their turns round no mark.
      {"W3/foiler/5hz", 10, "a zone above the finish line, turned at on the last leg, named Mark 1"},
      {"WA2s/foiler/10hz", 6, "the last leg's turns at Mark 1 read as one more rounding"},
      {"L3/foiler/5hz", 4, "the last leg's turns by the leeward gate read as one more rounding"},
      {"W3s/foiler/1hz", 7, "a zone turned at on the last leg named the outer gate"},
      // Mark 1 moved up the course during the race, its offset left where it was: the offset then lies below the
      // mark's later roundings, and the layline tacks below it form a zone beside its turns.
      {"LA3/dinghy/1hz", 1, "layline tacks below the offset kept its turns in Mark 1's zone"},
      {"LA2/keelboat/5hz", 4, "layline tacks below the offset kept its turns in Mark 1's zone"},
      {"WA3s/dinghy/10hz", 3, "layline tacks below the offset kept its turns in Mark 1's zone"},
      {"LA2/keelboat/5hz", 7, "layline tacks below the offset paired as it, farther from its turns than Mark 1"},
      {"WA3s/keelboat/1hz", 1, "a keelboat's rounding measured on into its offset read as a turn the other way"},
      {"LA3/foiler/10hz", 3, "foilers tacking beside the offset and reaching to Mark 1 are no mark and its offset"},
      {"WA3/foiler/10hz", 8, "the other half of Mark 1's arc, above the offset's turns, split off as its offset"},
      {"LA2/foiler/5hz", 7, "Mark 1 two zones with one offset, its first pass run on into the next lap"},
      {"LA3s/foiler/1hz", 7, "the offset's second pass put after the layline tacks below Mark 1, as if they were it"},
      // Mark 1 moved 40 m up and 49 m across between laps, no offset laid: its two places are one mark.
      {"OTO2/keelboat/1hz", 8, "Mark 1's places in the two laps named Mark 1 and its offset"},
      {"OTO2/keelboat/5hz", 8, "Mark 1's places in the two laps named Mark 1 and its offset"},
      // The wind axis on trapezoids.
      {"OTO3/keelboat/5hz", 1, "the wind axis at Mark 2, turned at by one boat more than Mark 1"},
      {"OTO3/foiler/10hz", 4, "the wind axis at the outer gate, turned at as often as Mark 1"},
      // The wind axis at layline tacks 40-50 degrees off Mark 1, turned at by at least as many boats as its rounding,
      // which splits over the arc and the offset; the leeward gate then lies too far off the axis.
      {"WA2/dinghy/5hz", 3, "the wind axis at layline tacks halfway up, as busy as Mark 1 and turned at first"},
      {"WA2/dinghy/10hz", 3, "the wind axis at layline tacks a third of the way up, by two boats more than Mark 1"},
      {"WA2s/dinghy/10hz", 9, "the wind axis at layline tacks 40 percent of the way up, by two boats more than Mark 1"},
      {"WA2s/keelboat/5hz", 9, "the wind axis at layline tacks halfway up, by one boat more than Mark 1"},
      {"LA3s/dinghy/5hz", 3, "the wind axis at layline tacks halfway up, by one boat more than Mark 1"},
      {"WA3/dinghy/5hz", 6, "the wind axis at layline tacks; then gybes on the run taken for an outer gate"},
      {"L3/keelboat/5hz", 6, "the wind axis at layline tacks; then a zone never passed together named an outer gate"},
      {"WA3s/foiler/10hz", 9, "the wind axis at foilers' tacks 70 percent of the way up, by two boats more than Mark 1"},
  };
  for (const auto& c : cases) {
    const auto cell = testing::generatedRun(c.cell, c.seed);
    ASSERT_TRUE(cell) << c.cell;
    const auto& [g, run] = *cell;
    const std::string what = std::string(c.cell) + " seed " + std::to_string(c.seed) + " (" + c.why + ")";
    std::optional<std::string> want;
    if (c.expect != Expect::NoCourse) want = testing::lettersOfLaidCourse(*g.truth);
    const CourseFit& fit = run.doc.course;
    if (c.expect == Expect::WeakFit) {
      ASSERT_TRUE(fit.letter && fit.runnerUp) << what;
      EXPECT_LT(fit.fit, 1) << what;
      EXPECT_TRUE(fit.letter == want || fit.runnerUp->code == want) << what << ": " << *fit.letter;
    } else if (c.expect != Expect::NoFalseMark) {
      EXPECT_EQ(fit.letter, want) << what;
    }
    if (c.expect != Expect::LaidLetter && c.expect != Expect::WeakFit) {
      EXPECT_EQ(testing::falseMarks(run.doc, *g.truth), std::vector<std::string>{}) << what;
    }
    // Only a zone high up the course is split into a mark and its offset.
    const geo::LatLon mid = midpoint(g.facts.startLine->a, g.facts.startLine->b);
    ASSERT_FALSE(run.doc.wind.empty()) << what;
    for (const auto& z : run.doc.zones) {
      if (!z.offsetOf) continue;
      EXPECT_GT(axisOffsets(mid, run.doc.wind[0].deg, {z.lat, z.lon}).up, 0.5 * g.truth->legLengthM) << what;
    }
  }
}

// A general recall sends the trackers back to "starting" and then "racing" again: the gun is the start the fleet raced
// from, nine minutes after the recalled one, and the course is read from the race after it.
TEST(FleetEngineOnGeneratedFleets, TheGunAfterAGeneralRecallIsTheStartTheFleetRacedFrom) {
  const struct {
    const char* cell;
    std::uint64_t seed;
  } cases[] = {{"L2/keelboat/1hz+recall", 1},
               {"OTI2/dinghy/5hz+recall+nullstart", 2},
               {"WA2/foiler/10hz+recall", 3},
               {"L3/keelboat/1hz/combined", 102}};
  for (const auto& c : cases) {
    const auto cell = testing::generatedRun(c.cell, c.seed);
    ASSERT_TRUE(cell) << c.cell;
    const auto& [g, run] = *cell;
    ASSERT_TRUE(g.truth->recallGunTs && g.truth->stageGunTs) << c.cell;
    ASSERT_TRUE(run.doc.gun.ts) << c.cell;
    EXPECT_EQ(*run.doc.gun.ts, static_cast<double>(*g.truth->stageGunTs)) << c.cell << ": " << run.doc.gun.how;
    EXPECT_EQ(run.doc.gun.confidence, 1) << c.cell << ": " << run.doc.gun.how;
    EXPECT_EQ(run.doc.course.letter, testing::lettersOfLaidCourse(*g.truth)) << c.cell;
  }
}

// Seeds and fleet sizes the cases above were not written on, and a race with everything at once (three laps, a 20
// degree shift, 5 m noise, dropouts, penalty turns, a retired boat and one that never started). A few, to stay quick;
// `make accuracy` measures the rest. Where an offset may have been missed the engine may still name the wrong one of
// two neighbouring courses: it does not say so with a full fit, and the other course is the runner-up.
TEST(FleetEngineOnGeneratedFleets, OnSeedsAndFleetSizesItWasNotTunedOn) {
  struct Case {
    const char* cell;
    std::uint64_t seed;
    int boats;
    const char* why;
    bool weak = false;  // an offset perhaps missed: the laid course named, or the runner-up, and no full fit
  } cases[] = {
      {"L3/foiler/1hz", 102, 10, "two places as busy for the leeward gate: the one the fleet passed every lap"},
      {"LA3s/foiler/1hz", 106, 10, "the last lap's Mark 1 turned at only on the other half of its arc"},
      {"LA3/foiler/1hz/combined", 102, 10, "the last lap's Mark 1 turned at only on the other half of its arc"},
      {"LA2s/keelboat/1hz", 7, 10, "the second lap's Mark 1 turned at only on the other half of its arc"},
      {"WA3/keelboat/1hz", 104, 20, "an offset to be found among the turns of 20 boats"},
      // Faster fixes and held-out seeds, the fleet rounding Mark 1 the way the course says: the offset is named.
      {"LA3/dinghy/5hz", 106, 10, "the offset apart from the first lap's Mark 1, the mark relaid above it"},
      {"LA3/keelboat/5hz", 113, 10, "the offset apart from Mark 1's roundings at 5 Hz"},
      {"WA3/keelboat/10hz", 115, 10, "the offset apart from Mark 1's roundings, the mark relaid above it"},
      {"WA3s/dinghy/10hz", 107, 10, "the offset apart from Mark 1's roundings at 10 Hz"},
      {"WA3/dinghy/10hz", 110, 10, "Mark 1 relaid between laps, the offset apart from both its places"},
      // Boats laying Mark 1 bear away onto the reach by less than a turn: the mark found from their bends before
      // the offset's zone.
      {"WA2/keelboat/5hz", 6, 10, "Mark 1 laid from the layline, only its offset a zone of turns"},
      {"WA2s/dinghy/10hz", 6, 10, "Mark 1 by the windward finish, its offset turned at by more boats"},
      {"WA2/dinghy/10hz", 110, 10, "layline tacks beside Mark 1, turned at before it, are no offset: the paired zone is"},
      // Held-out seeds where the offset is not named, yet the fleet shows it.
      {"WA2s/foiler/1hz", 102, 10, "the offset paired with Mark 1 by the finish line, but not named", true},
      // The tracks after Mark 1: the fleet reaching off it square to the wind.
      {"WA2/foiler/1hz", 7, 10, "no zone at the offset, but nine boats of ten reached off Mark 1 to it", true},
      {"WA2/dinghy/1hz", 115, 10, "Mark 1 named at the offset: the whole fleet reached onto it from the mark", true},
      // The offset passed before the first Mark 1 seen: that lap's Mark 1 was missed.
      {"WA3/keelboat/1hz", 111, 10, "Mark 1 relaid between laps, its first place no zone named", true},
      // The two halves of a foiler's arc over the top named Mark 1 and its offset: few boats reached off or onto.
      {"W3s/foiler/1hz", 104, 20, "a tack beyond the layline and the rounding a reach from it, as at an offset", true},
      {"W3s/foiler/10hz", 118, 10, "an offset that no boat reached onto", true},
      // Foilers that overstood tacked 80 m beside the top and reached across to it: no mark and its offset, though
      // the boats turned twice there.
      {"L3s/foiler/1hz/combined", 102, 10, "a tack beyond the layline and the rounding a reach from it", true},
      // Mark 1 not found where the fleet rounded it.
      {"WA2s/dinghy/10hz", 108, 10, "Mark 1 at layline tacks 140 m below the top, every boat sailing on above it", true},
      {"WA2s/foiler/5hz", 112, 10, "Mark 1 named at its offset, the boats turning twice at the mark beside it", true},
      {"WA2/keelboat/5hz", 102, 10, "Mark 1 named at its offset, the boats turning twice at the mark beside it", true},
  };
  for (const auto& c : cases) {
    const auto cell = testing::generatedRun(c.cell, c.seed, c.boats);
    ASSERT_TRUE(cell) << c.cell;
    const auto& [g, run] = *cell;
    const CourseFit& fit = run.doc.course;
    const std::string what = std::string(c.cell) + " seed " + std::to_string(c.seed) + " (" + c.why + ")";
    const auto laid = testing::lettersOfLaidCourse(*g.truth);
    if (!c.weak) {
      EXPECT_EQ(fit.letter, laid) << what;
      EXPECT_EQ(testing::falseMarks(run.doc, *g.truth), std::vector<std::string>{}) << what;
      continue;
    }
    ASSERT_TRUE(fit.letter && fit.runnerUp) << what;
    EXPECT_LT(fit.fit, 1) << what;
    EXPECT_LT(fit.runnerUp->fit, fit.fit) << what;
    EXPECT_TRUE(fit.letter == laid || fit.runnerUp->code == laid) << what << ": " << *fit.letter;
  }
}

// An inner trapezoid of three laps is no catalogue course. Where no zone formed at its outer gate (the fleet bends
// through the gate towards the finish, or gybes above it), the engine sees a windward-leeward course, but half the
// fleet at Mark 2 leaves it no full fit.
TEST(FleetEngineOnGeneratedFleets, MarkTwoSeenWithoutAnOuterGateLeavesNoFullFit) {
  struct Case {
    const char* cell;
    std::uint64_t seed;
  } cases[] = {{"OTI3/keelboat/1hz", 6}, {"OTI3/foiler/1hz", 104}};
  for (const auto& c : cases) {
    const auto cell = testing::generatedRun(c.cell, c.seed);
    ASSERT_TRUE(cell) << c.cell;
    const auto& [g, run] = *cell;
    ASSERT_FALSE(testing::lettersOfLaidCourse(*g.truth)) << c.cell;
    EXPECT_LT(run.doc.course.fit, 1) << c.cell << " seed " << c.seed << ": " << run.doc.course.letter.value_or("-");
  }
}

}  // namespace
}  // namespace selvane::course::fleet
