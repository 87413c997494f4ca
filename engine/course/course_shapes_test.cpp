/*
 * Checks the course catalogue and the classifier that names the course a boat sailed. Runs are
 * written as short words such as "m1 lg m1": parse turns them into tokens, Fixture::sail turns the
 * tokens into marks and timed visits, and classifyCourse turns those into a CourseFit. The
 * sequence tests read the result back through joined, which writes longer names than parse reads,
 * so "lg" comes out as "leeward_gate". Fits are compared exactly as doubles, without a tolerance.
 */
#include "engine/course/course_shapes.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace selvane::course::fleet {
namespace {

// An empty text gives an empty list. A word missing from the table makes at() throw, so a misspelt
// row fails its test instead of losing a mark.
std::vector<Token> parse(const std::string& text) {
  static const std::map<std::string, Token> byText{
      {"m1", Token::M1}, {"m1a", Token::M1a}, {"m2", Token::M2}, {"m3", Token::M3},
      {"lg", Token::LeewardGate}, {"og", Token::OuterGate}};
  std::vector<Token> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(byText.at(w));
  return out;
}

// The printed rounding order read back into catalogue tokens.
std::vector<Token> printedTokens(std::string_view printed) {
  // The numbered gates stay apart here: "2s/2p" gives Gate2 and "4p/4s" gives Gate4, though
  // catalogueToken turns both into LeewardGate. A catalogue sequence that names the wrong one of
  // them fails against its printed text.
  static const std::map<std::string, Token> byLabel{
      {"Start", Token::Start}, {"1", Token::M1},      {"1a", Token::M1a},    {"2", Token::M2},
      {"3", Token::M3},        {"2s/2p", Token::Gate2}, {"3p/3s", Token::Gate3}, {"4p/4s", Token::Gate4},
      {"Finish", Token::Finish}};
  std::vector<Token> out;
  const std::string sep = " – ";
  std::string s(printed);
  // The loop ends from inside, after the label that no separator follows has been taken, so the
  // last label is kept: "Start – 1 – Finish" gives three tokens.
  for (std::size_t at = 0;;) {
    const std::size_t next = s.find(sep, at);
    out.push_back(byLabel.at(s.substr(at, next == std::string::npos ? std::string::npos : next - at)));
    if (next == std::string::npos) break;
    at = next + sep.size();
  }
  return out;
}

TEST(CourseShapes, PrintedOrderAndSequenceAgreeForEveryCourse) {
  int signals = 0;
  for (const auto& c : standardCourses()) {
    ASSERT_EQ(c.signals.size(), 3u) << c.code;
    for (const auto& s : c.signals) {
      ++signals;
      EXPECT_EQ(printedTokens(s.printed), std::vector<Token>(s.sequence.begin(), s.sequence.end())) << s.signal;
      EXPECT_TRUE(s.signal.starts_with(c.code)) << s.signal;
    }
  }
  // Three signals for each course and 18 in all mean six courses. Without the total, an empty
  // catalogue would pass, as the loops would have nothing to compare.
  EXPECT_EQ(signals, 18);
  ASSERT_EQ(trapezoidCourses().size(), 5u);
  for (const auto& t : trapezoidCourses()) {
    EXPECT_EQ(printedTokens(t.printed), std::vector<Token>(t.sequence.begin(), t.sequence.end())) << t.code;
  }
  EXPECT_EQ(geometryChecks().leg1ToMark2Fraction, 0.667);
  EXPECT_EQ(geometryChecks().mark2TwaDeg, 110);
}

TEST(CourseShapes, RecordKeepsItsFieldOrderAndTexts) {
  const ShapeValue& r = courseShapesRecord();
  const auto* top = std::get_if<ShapeValue::Object>(&r.v);
  ASSERT_TRUE(top);
  std::vector<std::string> keys;
  // The object is walked in its stored order. A container that sorts its keys would put
  // "classCourses" first and fail.
  for (const auto& [k, v] : *top) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "generated", "readThisFirst", "sources", "markTokens",
                                            "signalNumberMeaning", "courses", "classCourses", "geometry",
                                            "howClassifyShouldUseThis"}));
  const std::string json = shapeValueJson(r);
  EXPECT_TRUE(json.starts_with(R"({"schemaVersion":1,"generated":"2026-08-28",)"));
  EXPECT_NE(json.find(R"("title":"Course TW – Triangle, Windward Finish","family":"triangle","offset":false,)"
                      R"("finish":"windward","finishNote":"The finishing line is upwind, beyond Mark 1.",)"),
            std::string::npos);
  EXPECT_NE(json.find(R"("geometryChecks":{"leg1ToMark2Fraction":0.667,"mark2TwaDeg":110,)"
                      R"("leewardGateAboveStartM":93,"gateWidthM":42.4,)"),
            std::string::npos);
  EXPECT_NE(json.find(R"("measuredLegsM":[2330,1780,2200,1100,1640,520])"), std::string::npos);
  EXPECT_NE(json.find("These are OSTRAND AI LABS DEFINITIONS, not World Sailing rules."), std::string::npos);
  const ShapeValue* ilca = r.find("classCourses")->find("ilca");
  ASSERT_TRUE(ilca);
  EXPECT_EQ(std::get<ShapeValue::Array>(ilca->v).size(), 5u);
}

// Names that begin alike must not run together: "Mark 1a" is not Mark 1, and "Mark 12" gives no
// token although it begins with "Mark 1". The leeward gate is known by its full name and by the
// plain "Mark 4".
TEST(MarkNameToken, ExactNamesBeforePrefixes) {
  const std::pair<const char*, std::optional<Token>> cases[] = {
      {"Mark 1", Token::M1},
      {"Mark 1a", Token::M1a},
      {"Mark 2", Token::M2},
      {"Mark 3", Token::M3},
      {"Mark 4p/4s (leeward gate)", Token::LeewardGate},
      {"Mark 3p/3s (outer gate)", Token::OuterGate},
      {"Mark 4", Token::LeewardGate},
      {"Mark 12", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, token] : cases) EXPECT_EQ(markNameToken(name), token) << name;
  EXPECT_EQ(catalogueToken(Token::Gate2), Token::LeewardGate);
  EXPECT_EQ(catalogueToken(Token::Gate4), Token::LeewardGate);
  EXPECT_EQ(catalogueToken(Token::Gate3), Token::OuterGate);
  EXPECT_EQ(catalogueToken(Token::M3), Token::M3);
  EXPECT_EQ(tokenMarkName(Token::OuterGate), "Mark 3p/3s (outer gate)");
  // M3 has no mark name to return, although "Mark 3" reads as M3 above, so the two functions are
  // not inverses for every token.
  EXPECT_EQ(tokenMarkName(Token::M3), "");
}

// The match is one-sided: the course may hold offsets that were not sailed, but each sailed mark
// must be in the course, and only offsets may be left over. For "m1 lg m1a" against "m1 m1a lg m1
// m1a", the first m1a is skipped and lg matches, then the course wants m1 where the boat has m1a,
// so there is no match.
TEST(SequenceMatches, SkipsOnlyCourseOffsetMarks) {
  struct Case {
    const char *sailed, *course;
    bool match;
  } cases[] = {
      {"m1 lg m1", "m1 lg m1", true},
      {"m1 lg m1", "m1 m1a lg m1 m1a", true},
      {"m1 m1a lg", "m1 lg", false},
      {"m1 lg m1a", "m1 m1a lg m1 m1a", false},
      {"m1 lg", "m1 lg m1", false},
      {"m1 lg m1 lg", "m1 lg m1", false},
      {"", "m1a", true},
      {"", "m1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sequenceMatches(parse(c.sailed), parse(c.course)), c.match) << c.sailed << " / " << c.course;
  }
}

// Marks for the tokens that a run may visit (each its own zone, in this order), with both gates in trapezoid mode.
struct Fixture {
  std::vector<ClassifyMark> marks;
  std::vector<ClassifyVisit> visits;

  // Mark 2 is left out because it has no zone to visit; sail adds it when the run names it. The
  // zone numbers must stay equal to those sail picks for the same tokens.
  explicit Fixture(bool trapezoid) {
    marks = {{"Mark 1", 0, false, {}, {}}, {"Mark 1a", 1, false, {}, {}}, {"Mark 4p/4s (leeward gate)", 2, false, {}, {}}};
    if (trapezoid) marks.push_back({"Mark 3p/3s (outer gate)", 3, false, {}, {}});
  }
  // Visits one a minute in the order given; "m2" is the predicted Mark 2's time.
  Fixture& sail(const std::string& text) {
    // The first token falls one minute after 1e12 ms. In "m1 lg m1 m2 og" the visits fall at
    // minutes 1, 2, 3 and 5 and Mark 2 takes minute 4, so its place in the run comes from its time
    // alone.
    double ts = 1e12 + 60000.0 * static_cast<double>(visits.size() + 1);
    for (Token t : parse(text)) {
      const int zone = t == Token::M1 ? 0 : t == Token::M1a ? 1 : t == Token::LeewardGate ? 2 : 3;
      if (t == Token::M2) {
        marks.push_back({"Mark 2", std::nullopt, true, ts, {}});
      } else {
        visits.push_back({zone, ts});
      }
      ts += 60000;
    }
    return *this;
  }
};

std::string joined(const std::vector<Token>& seq) {
  std::string s;
  for (Token t : seq) s += (s.empty() ? "" : " ") + std::string(tokenText(t));
  return s;
}

// In these rows a course that fits without a skipped offset scores 1 and one that needs a skip
// scores 0.9: "m1 lg m1" is L2 in full, or LA2 with its offset missed. Doubt is applied to the
// finished fit. It lowers L2 from 1 to kOffsetInDoubtFit, but the OTI-noOffset row expects 1 and
// 0.9 to stay as they were.
TEST(ClassifyCourse, BestFitWithRunnerUpOrAWarning) {
  struct Case {
    const char* sailed;
    bool trapezoid;
    std::optional<std::string> letter;
    double fit;
    std::optional<std::string> runnerUp;
    double runnerFit;
    const char* warning;
    // The fit as withOffsetInDoubt or withOuterGateInDoubt leaves it.
    enum { Sure, OffsetInDoubt, OuterGateInDoubt } doubt = Sure;
  } cases[] = {
      {"m1 lg m1", false, "L2", 1, "LA2", 0.9, nullptr},
      // An offset in doubt: the course that differs only in the offset is the runner-up, and neither fits fully.
      {"m1 lg m1", false, "L2", kOffsetInDoubtFit, "LA2", kOffsetInDoubtRunnerUpFit, nullptr, Case::OffsetInDoubt},
      {"m1 m1a lg m1 m1a lg", false, "WA3", kOffsetInDoubtFit, "W3", kOffsetInDoubtRunnerUpFit, nullptr,
       Case::OffsetInDoubt},
      {"m1 lg m1 m2 og", true, "OTI-noOffset", 1, "OTI", 0.9, nullptr, Case::OffsetInDoubt},
      // Mark 2 seen with no outer gate named: the trapezoid the gate would make is the runner-up, when there is one.
      {"m1 lg m1", false, "L2", kOffsetInDoubtFit, "OTI-noOffset", kOffsetInDoubtRunnerUpFit, nullptr,
       Case::OuterGateInDoubt},
      {"m1 lg m1 lg m1", false, "L3", kOffsetInDoubtFit, std::nullopt, 0, nullptr, Case::OuterGateInDoubt},
      // A pass of the offset before the first of Mark 1 seen: that lap's Mark 1 was missed.
      {"m1a lg m1 m1a lg", false, "WA2", kOffsetInDoubtFit, "WA3", kOffsetInDoubtRunnerUpFit, nullptr},
      // ... where putting it back makes a catalogue course; else the pass was a tack beside the offset on the way up.
      {"m1a m1 m1a lg", false, "WA2", 1, std::nullopt, 0, nullptr},
      // ... but the leeward gate passed after the start is no lap.
      {"lg m1 lg m1", false, "L2", 1, "LA2", 0.9, nullptr},
      {"m1 m1a lg m1 m1a m2 og", true, "OTI", 1, std::nullopt, 0, nullptr},
      {"m1 lg m1 m2 og", true, "OTI-noOffset", 1, "OTI", 0.9, nullptr},
      {"m1 lg m1a", false, std::nullopt, 0, std::nullopt, 0,
       "no Appendix S course fully explains the sailed sequence (m1 → leeward_gate → m1a)"},
      {"", false, std::nullopt, 0, std::nullopt, 0, "no Appendix S course fully explains the sailed sequence (empty)"},
      {"m1 og", true, std::nullopt, 0, std::nullopt, 0,
       "no trapezoid course fully explains the sailed sequence (m1 → outer_gate)"},
  };
  for (const auto& c : cases) {
    Fixture f(c.trapezoid);
    f.sail(c.sailed);
    const CourseFit sure = classifyCourse(f.marks, f.visits);
    const CourseFit r = c.doubt == Case::OffsetInDoubt      ? withOffsetInDoubt(sure)
                        : c.doubt == Case::OuterGateInDoubt ? withOuterGateInDoubt(sure)
                                                            : sure;
    // Doubt may change the fit and the runner-up, but not the record of what was sailed.
    EXPECT_EQ(r.sequence, sure.sequence) << c.sailed;
    EXPECT_EQ(r.letter, c.letter) << c.sailed;
    EXPECT_EQ(r.fit, c.fit) << c.sailed;
    EXPECT_EQ(r.runnerUp.has_value(), c.runnerUp.has_value()) << c.sailed;
    if (r.runnerUp && c.runnerUp) {
      EXPECT_EQ(r.runnerUp->code, *c.runnerUp);
      EXPECT_EQ(r.runnerUp->fit, c.runnerFit);
    }
    // The null test comes before the conversion because a std::string must not be built from a
    // null pointer.
    EXPECT_EQ(r.warning, c.warning ? std::optional<std::string>(c.warning) : std::nullopt) << c.sailed;
    EXPECT_EQ(r.printed.has_value(), c.letter.has_value());
  }
  Fixture trap(true);
  trap.sail("m1 m1a lg m1 m1a m2 og");
  const CourseFit oti = classifyCourse(trap.marks, trap.visits);
  EXPECT_EQ(oti.printed, "Start – 1 – 1a – 4p/4s – 1 – 1a – 2 – 3p/3s – Finish");
  EXPECT_EQ(oti.authority, "ostrand-ai-labs");
  EXPECT_EQ(oti.evidence, "measured");
  Fixture ws(false);
  ws.sail("m1 lg m1");
  const CourseFit l2 = classifyCourse(ws.marks, ws.visits);
  EXPECT_EQ(l2.authority, "appendix-s");
  EXPECT_FALSE(l2.evidence);
}

// The gate before the first Mark 1 is dropped and the two m1 in a row count once, which leaves m1,
// gate, m1.
TEST(ClassifyCourse, SailedSequenceStartsAtMarkOneAndCollapsesRepeats) {
  Fixture f(false);
  f.sail("lg m1 m1 lg m1");
  EXPECT_EQ(joined(classifyCourse(f.marks, f.visits).sequence), "m1 leeward_gate m1");
  // Without any Mark 1 visit nothing is dropped.
  Fixture g(false);
  g.sail("lg lg m1a");
  EXPECT_EQ(joined(classifyCourse(g.marks, g.visits).sequence), "leeward_gate m1a");
  // Visits of zones without a named mark, or whose mark has no token, give nothing.
  Fixture h(false);
  h.visits = {{7, 1e12}, {0, 2e12}};
  h.marks.push_back({"Start pin", 7, false, {}, {}});
  EXPECT_EQ(joined(classifyCourse(h.marks, h.visits).sequence), "m1");
}

// Mark 2 has no zone, so its roundings come from pass times that take their place among the
// visits. Twice round puts Mark 1 at minutes 1 and 4, Mark 2 at 2 and 5 and the gate at 3 and 6,
// which gives two full laps.
TEST(ClassifyCourse, AnOuterLoopRoundsMarkTwoEachLapAndNoLeewardGate) {
  // Mark 1 and the outer gate visited each lap, the predicted Mark 2 passed each lap between them.
  struct Case {
    const char* name;
    std::vector<double> mark2Passes;
    int laps;
    std::optional<std::string> letter;
    const char* sequence;
  } cases[] = {
      {"twice round", {2, 5}, 2, "OTO", "m1 m2 outer_gate m1 m2 outer_gate"},
      {"once round", {2}, 1, "OTO1", "m1 m2 outer_gate"},
      {"Mark 2 seen once of two laps", {}, 2, std::nullopt, "m1 m2 outer_gate m1 outer_gate"},
  };
  for (const auto& c : cases) {
    const double minute = 60000;
    std::vector<ClassifyMark> marks = {{"Mark 1", 0, false, {}, {}}, {"Mark 3p/3s (outer gate)", 3, false, {}, {}}};
    std::vector<double> passes;
    for (double p : c.mark2Passes) passes.push_back(p * minute);
    // With passes listed, Mark 2 enters the sequence once for each, and the single time at minute
    // 2 adds no further one. With an empty list that single time is used, so the third row has
    // Mark 2 in its first lap alone and no course fits.
    marks.push_back({"Mark 2", std::nullopt, true, 2 * minute, passes});
    std::vector<ClassifyVisit> visits;
    for (int lap = 0; lap < c.laps; ++lap) {
      visits.push_back({0, (1 + 3 * lap) * minute});
      visits.push_back({3, (3 + 3 * lap) * minute});
    }
    const CourseFit r = classifyCourse(marks, visits);
    EXPECT_EQ(r.letter, c.letter) << c.name;
    EXPECT_EQ(joined(r.sequence), c.sequence) << c.name;
    if (c.letter) {
      EXPECT_EQ(r.fit, 0.9) << c.name;  // the offsets skipped
      EXPECT_EQ(r.evidence, "family") << c.name;
    }
  }
}

}  // namespace
}  // namespace selvane::course::fleet
