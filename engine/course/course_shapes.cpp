/*
 * Holds the catalogue of named courses as constant tables, publishes it as a JSON record, and
 * names the course a fleet sailed by matching mark sequences against it. The tables feed two
 * paths: buildRecord turns them into a ShapeValue tree that shapeValueJson can write out, and
 * classifyCourse turns them into candidates. Before matching, comparable drops the lines and folds
 * the numbered gates into the general gate tokens that mark names yield. withOffsetInDoubt and
 * withOuterGateInDoubt take a finished CourseFit and lower its confidence, so they run after
 * classifyCourse.
 */
#include "engine/course/course_shapes.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "engine/core/js_number.h"

// The published rule text's address; a build may point it elsewhere.
#ifndef SELVANE_APPENDIX_S_URL
#define SELVANE_APPENDIX_S_URL "https://www.sailing.org/inside-world-sailing/rules-regulations/racing-rules-of-sailing/"
#endif

namespace selvane::course::fleet {

// These texts appear in the record and in warnings, and tokenFromText searches them, so they must
// stay distinct. With no default label, a compiler that checks enum switches can report a token
// that has no text; the final return covers values outside the enum.
std::string_view tokenText(Token t) {
  switch (t) {
    case Token::Start: return "start";
    case Token::M1: return "m1";
    case Token::M1a: return "m1a";
    case Token::M2: return "m2";
    case Token::M3: return "m3";
    case Token::Gate2: return "gate2";
    case Token::Gate3: return "gate3";
    case Token::Gate4: return "gate4";
    case Token::Finish: return "finish";
    case Token::LeewardGate: return "leeward_gate";
    case Token::OuterGate: return "outer_gate";
  }
  return "";
}

// Searching tokenText's own output keeps the two directions in step without a second table. The
// loop relies on the enum running without gaps from 0 to OuterGate; a token placed after OuterGate
// would not be found until the bound is moved.
std::optional<Token> tokenFromText(std::string_view text) {
  for (int k = 0; k <= static_cast<int>(Token::OuterGate); ++k) {
    if (tokenText(static_cast<Token>(k)) == text) return static_cast<Token>(k);
  }
  return std::nullopt;
}

namespace {

using enum Token;

// --- Appendix S sequences -------------------------------------------------------------------------------------------
constexpr Token kL2[] = {Start, M1, Gate2, M1, Finish};
// Going up one signal number adds one Gate2, M1 pair before Finish: L2 has M1 twice, L3 three
// times and L4 four times. The offset courses grow the same way, with M1a after each M1.
constexpr Token kL3[] = {Start, M1, Gate2, M1, Gate2, M1, Finish};
constexpr Token kL4[] = {Start, M1, Gate2, M1, Gate2, M1, Gate2, M1, Finish};
constexpr Token kLA2[] = {Start, M1, M1a, Gate2, M1, M1a, Finish};
constexpr Token kLA3[] = {Start, M1, M1a, Gate2, M1, M1a, Gate2, M1, M1a, Finish};
constexpr Token kLA4[] = {Start, M1, M1a, Gate2, M1, M1a, Gate2, M1, M1a, Gate2, M1, M1a, Finish};
// A windward finish drops the closing rounding, because the last beat ends at the line: W3 is L3
// without its last M1, and WA3 is LA3 without its last M1 and M1a.
constexpr Token kW2[] = {Start, M1, Gate2, Finish};
constexpr Token kW3[] = {Start, M1, Gate2, M1, Gate2, Finish};
constexpr Token kW4[] = {Start, M1, Gate2, M1, Gate2, M1, Gate2, Finish};
constexpr Token kWA2[] = {Start, M1, M1a, Gate2, Finish};
constexpr Token kWA3[] = {Start, M1, M1a, Gate2, M1, M1a, Gate2, Finish};
constexpr Token kWA4[] = {Start, M1, M1a, Gate2, M1, M1a, Gate2, M1, M1a, Gate2, Finish};
constexpr Token kTL2[] = {Start, M1, M2, M3, M1, Finish};
constexpr Token kTL3[] = {Start, M1, M2, M3, M1, M3, M1, Finish};
constexpr Token kTL4[] = {Start, M1, M2, M3, M1, M3, M1, M3, M1, Finish};
constexpr Token kTW2[] = {Start, M1, M2, M3, Finish};
constexpr Token kTW3[] = {Start, M1, M2, M3, M1, M3, Finish};
constexpr Token kTW4[] = {Start, M1, M2, M3, M1, M3, M1, M3, Finish};

// The printed text and the token array describe the same order twice, and nothing checks one
// against the other. Change both together: the record publishes both, while matching reads only
// the tokens.
constexpr CourseSignal kSignalsL[] = {
    {"L2", "Start – 1 – 2s/2p – 1 – Finish", kL2},
    {"L3", "Start – 1 – 2s/2p – 1 – 2s/2p – 1 – Finish", kL3},
    {"L4", "Start – 1 – 2s/2p – 1 – 2s/2p – 1 – 2s/2p – 1 – Finish", kL4},
};
constexpr CourseSignal kSignalsLA[] = {
    {"LA2", "Start – 1 – 1a – 2s/2p – 1 – 1a – Finish", kLA2},
    {"LA3", "Start – 1 – 1a – 2s/2p – 1 – 1a – 2s/2p – 1 – 1a – Finish", kLA3},
    {"LA4", "Start – 1 – 1a – 2s/2p – 1 – 1a – 2s/2p – 1 – 1a – 2s/2p – 1 – 1a – Finish", kLA4},
};
constexpr CourseSignal kSignalsW[] = {
    {"W2", "Start – 1 – 2s/2p – Finish", kW2},
    {"W3", "Start – 1 – 2s/2p – 1 – 2s/2p – Finish", kW3},
    {"W4", "Start – 1 – 2s/2p – 1 – 2s/2p – 1 – 2s/2p – Finish", kW4},
};
constexpr CourseSignal kSignalsWA[] = {
    {"WA2", "Start – 1 – 1a – 2s/2p – Finish", kWA2},
    {"WA3", "Start – 1 – 1a – 2s/2p – 1 – 1a – 2s/2p – Finish", kWA3},
    {"WA4", "Start – 1 – 1a – 2s/2p – 1 – 1a – 2s/2p – 1 – 1a – 2s/2p – Finish", kWA4},
};
constexpr CourseSignal kSignalsTL[] = {
    {"TL2", "Start – 1 – 2 – 3 – 1 – Finish", kTL2},
    {"TL3", "Start – 1 – 2 – 3 – 1 – 3 – 1 – Finish", kTL3},
    {"TL4", "Start – 1 – 2 – 3 – 1 – 3 – 1 – 3 – 1 – Finish", kTL4},
};
constexpr CourseSignal kSignalsTW[] = {
    {"TW2", "Start – 1 – 2 – 3 – Finish", kTW2},
    {"TW3", "Start – 1 – 2 – 3 – 1 – 3 – Finish", kTW3},
    {"TW4", "Start – 1 – 2 – 3 – 1 – 3 – 1 – 3 – Finish", kTW4},
};

constexpr std::string_view kWindwardFinishNote = "The finishing line is upwind, beyond Mark 1. The last leg is a beat.";

// The order of entries counts: classifyCourse lists its candidates in this order and an equal
// score goes to the earlier one. Signals within a course follow the same rule. An empty finishNote
// or shapeNote is left out of the record.
constexpr StandardCourse kStandard[] = {
    {"L", "Course L – Windward/Leeward, Leeward Finish", "windward-leeward", false, "leeward", "", "", kSignalsL},
    {"LA", "Course LA – Windward/Leeward with Offset Mark, Leeward Finish", "windward-leeward", true, "leeward", "",
     "", kSignalsLA},
    {"W", "Course W – Windward/Leeward, Windward Finish", "windward-leeward", false, "windward", kWindwardFinishNote,
     "", kSignalsW},
    {"WA", "Course WA – Windward/Leeward with Offset Mark, Windward Finish", "windward-leeward", true, "windward",
     kWindwardFinishNote, "", kSignalsWA},
    {"TL", "Course TL – Triangle, Leeward Finish", "triangle", false, "leeward", "",
     "The triangle is sailed ONCE (1 – 2 – 3). Later laps are windward-leeward between 1 and 3; Mark 2 is not "
     "visited again.",
     kSignalsTL},
    {"TW", "Course TW – Triangle, Windward Finish", "triangle", false, "windward",
     "The finishing line is upwind, beyond Mark 1.",
     "As TL, but the finishing line is upwind, beyond Mark 1. The last leg is a beat from Mark 3.", kSignalsTW},
};

// --- Trapezoids ----------------------------------------------------------------------------------------------------
constexpr Token kOTI[] = {Start, M1, M1a, Gate4, M1, M1a, M2, Gate3, Finish};
// A missing offset would match kOTI anyway, but at 0.9. With this entry, a fleet that sailed M1,
// leeward gate, M1, M2, outer gate scores 1.0 here and has OTI as its runner-up.
constexpr Token kOTINoOffset[] = {Start, M1, Gate4, M1, M2, Gate3, Finish};
constexpr Token kOTO[] = {Start, M1, M1a, M2, Gate3, M1, M1a, M2, Gate3, Finish};
constexpr Token kOTO1[] = {Start, M1, M1a, M2, Gate3, Finish};
// This is kOTO with one more M1. Start and Finish are dropped before matching, so that last M1 is
// all that tells the two apart.
constexpr Token kOTOW[] = {Start, M1, M1a, M2, Gate3, M1, M1a, M2, Gate3, M1, Finish};

constexpr std::string_view kAkaOTI[] = {"I", "inner trapezoid"};
constexpr std::string_view kAkaOTO[] = {"O", "outer trapezoid"};
constexpr std::string_view kAkaOTO1[] = {"O1"};
constexpr std::string_view kAkaOTOW[] = {"OW"};
// Six figures stand against the eight steps between the tokens of kOTI, so they cannot be paired
// with the sequence index by index.
constexpr double kOTIMeasuredLegsM[] = {2330, 1780, 2200, 1100, 1640, 520};

constexpr std::string_view kChampionship = "ILCA 6 World Championship 2026, Silver fleet, race 1";

// Order settles equal scores here as well. The evidence text goes both into the record and into
// the CourseFit of a match, while note is published in the record alone. Empty alias lists,
// measuredAt and measuredLegsM produce no key.
constexpr TrapezoidCourse kTrapezoids[] = {
    {"OTI", "Trapezoid, inner loop, leeward finish", kAkaOTI, "measured",
     "Start – 1 – 1a – 4p/4s – 1 – 1a – 2 – 3p/3s – Finish", kOTI,
     "Two beats to Mark 1 with the leeward gate between them, then the reach to Mark 2, the outer gate, and the "
     "finish beside it. Six legs. This is the one shape we have a full fleet's data for; every number in "
     "`measuredLegsM` is the fleet median.",
     "", kChampionship, kOTIMeasuredLegsM},
    {"OTI-noOffset", "Trapezoid, inner loop, leeward finish, no offset mark", {}, "measured",
     "Start – 1 – 4p/4s – 1 – 2 – 3p/3s – Finish", kOTINoOffset,
     "The same course with no offset laid. Committees often omit it. Kept as its own entry so a missing 1a is a "
     "match, not a penalty.",
     "", "", {}},
    {"OTO", "Trapezoid, outer loop, twice round, leeward finish", kAkaOTO, "family",
     "Start – 1 – 1a – 2 – 3p/3s – 1 – 1a – 2 – 3p/3s – Finish", kOTO,
     "Follows from the family rule; not yet confirmed against a fleet. Report lower confidence on a match.", "", "",
     {}},
    {"OTO1", "Trapezoid, outer loop, once round, leeward finish", kAkaOTO1, "family",
     "Start – 1 – 1a – 2 – 3p/3s – Finish", kOTO1, "One lap. The finish sits beside the outer gate, not upwind.", "",
     "", {}},
    {"OTO-W", "Trapezoid, outer loop, windward finish", kAkaOTOW, "family",
     "Start – 1 – 1a – 2 – 3p/3s – 1 – 1a – 2 – 3p/3s – 1 – Finish", kOTOW,
     "Follows from the family rule; not yet confirmed against a fleet.", kWindwardFinishNote, "", {}},
};

// The record's trapezoidFamily section reads these values, but its geometry section repeats the
// same four as literals, so a change here has to be made there too.
constexpr GeometryChecks kGeometryChecks{0.667, 110, 93, 42.4};

// --- The record ----------------------------------------------------------------------------------------------------

using Obj = ShapeValue::Object;
using Arr = ShapeValue::Array;

// Writes the tokens as the tables hold them, without catalogueToken's folding, so the record says
// gate2 or gate4 and never leeward_gate.
ShapeValue tokens(std::span<const Token> seq) {
  Arr a;
  for (Token t : seq) a.emplace_back(tokenText(t));
  return a;
}

ShapeValue texts(std::span<const std::string_view> list) {
  Arr a;
  for (auto s : list) a.emplace_back(s);
  return a;
}

// An object is a list of pairs, and the order they are added in is the order of keys in the JSON.
// An absent note gets no key at all, so a reader should test for the key and not for an empty
// string.
ShapeValue standardCourseValue(const StandardCourse& c) {
  Obj o{{"code", c.code}, {"title", c.title}, {"family", c.family}, {"offset", c.offset}, {"finish", c.finish}};
  if (!c.finishNote.empty()) o.emplace_back("finishNote", c.finishNote);
  if (!c.shapeNote.empty()) o.emplace_back("shapeNote", c.shapeNote);
  o.emplace_back("source", kAppendixSSource);
  Arr signals;
  for (const auto& s : c.signals) {
    signals.emplace_back(Obj{{"signal", s.signal}, {"printed", s.printed}, {"sequence", tokens(s.sequence)}});
  }
  o.emplace_back("signals", std::move(signals));
  return o;
}

// Follows standardCourseValue, but a trapezoid has a single sequence where a standard course has a
// list of signals, so printed and sequence sit directly on the course.
ShapeValue trapezoidValue(const TrapezoidCourse& c) {
  Obj o{{"code", c.code}, {"title", c.title}};
  if (!c.alsoKnownAs.empty()) o.emplace_back("alsoKnownAs", texts(c.alsoKnownAs));
  o.emplace_back("authority", kTrapezoidAuthority);
  o.emplace_back("evidence", c.evidence);
  o.emplace_back("printed", c.printed);
  o.emplace_back("sequence", tokens(c.sequence));
  o.emplace_back("note", c.note);
  if (!c.finishNote.empty()) o.emplace_back("finishNote", c.finishNote);
  if (!c.measuredAt.empty()) o.emplace_back("measuredAt", c.measuredAt);
  if (!c.measuredLegsM.empty()) {
    Arr legs;
    for (double m : c.measuredLegsM) legs.emplace_back(m);
    o.emplace_back("measuredLegsM", std::move(legs));
  }
  return o;
}

// The side is fixed at port, so a mark left to starboard cannot be described through this helper.
ShapeValue roundingToken(std::string_view name, std::string_view position) {
  return Obj{{"name", name}, {"kind", "rounding"}, {"position", position}, {"side", "port"}};
}

// Builds the whole record bottom up: the course arrays come from the tables, the descriptive
// sections are written out here, and the final object takes them over by std::move. Each local is
// therefore used up once it has been placed, and must not be read or placed again further down.
ShapeValue buildRecord() {
  Arr courses;
  for (const auto& c : kStandard) courses.push_back(standardCourseValue(c));
  Arr ilca;
  for (const auto& c : kTrapezoids) ilca.push_back(trapezoidValue(c));

  Obj markTokens{
      {"start", Obj{{"name", "Start"}, {"kind", "line"}}},
      {"m1", roundingToken("Mark 1", "windward")},
      {"m1a", roundingToken("Mark 1a", "offset, just downwind of Mark 1")},
      {"m2", roundingToken("Mark 2", "reaching mark, across the wind axis (triangle courses only)")},
      {"m3", roundingToken("Mark 3", "leeward (triangle courses only)")},
      {"gate2", Obj{{"name", "Mark 2s/2p"},
                    {"kind", "gate"},
                    {"position", "leeward gate; pass between, leaving 2p to port or 2s to starboard"}}},
      {"finish", Obj{{"name", "Finish"}, {"kind", "line"}}},
  };

  Arr sourceList{
      Obj{{"id", kAppendixSSource},
          {"title", "RRS 2025-2028, Appendix S, Standard Sailing Instructions, S14 Course Diagrams"},
          {"read", "2026-08-28"},
          {"url", SELVANE_APPENDIX_S_URL},
          {"note", "The course diagrams are cited, not reproduced: each sequence was transcribed from them by hand."}},
      Obj{{"id", "ilca-rmp-2023"},
          {"title", "ILCA Race Management Policies, 3 October 2023"},
          {"verify", true},
          {"note", "Geometry only, not sequences. VERIFY against the current published policy before relying on it."}},
  };

  Obj trapezoidFamily{
      {"authority", kTrapezoidAuthority},
      {"definedFrom",
       "The fleet geometry measured at one 46-boat race of the ILCA 6 World Championship 2026, with its proportions "
       "compared against the class's race-management policies."},
      {"marks",
       Obj{{"m1", "Mark 1: dead upwind of the start-line midpoint, rounded to port."},
           {"m1a", "Mark 1a: offset mark 50-100 m from Mark 1, downwind of it, rounded to port; optional."},
           {"m2", "Mark 2: reaching mark about two-thirds of leg 1 from Mark 1, roughly 110 degrees off the wind, "
                  "rounded to port."},
           {"gate3", "Mark 3p/3s: outer gate at the bottom of the reaching leg, well to one side of the wind axis."},
           {"gate4", "Mark 4p/4s: leeward gate on the wind axis, just above the start line."}}},
      {"whatMakesItATrapezoid",
       "A trapezoid has four corners: its run returns to a gate that is not under Mark 1. Mark 2, a rounding across "
       "the wind axis reached on a broad reach, together with an off-axis gate, tells it apart from every Appendix S "
       "course."},
      {"innerVsOuter",
       "An inner loop uses the leeward gate by the start between laps; an outer loop repeats beat, reach and outer "
       "gate."},
      {"geometryChecks",
       Obj{{"leg1ToMark2Fraction", kGeometryChecks.leg1ToMark2Fraction},
           {"mark2TwaDeg", kGeometryChecks.mark2TwaDeg},
           {"leewardGateAboveStartM", kGeometryChecks.leewardGateAboveStartM},
           {"gateWidthM", kGeometryChecks.gateWidthM},
           {"note", "ILCA figures. Other classes will differ — check the class before applying these."}}},
  };

  Obj classCourses{
      {"note",
       "These courses are not in Appendix S. These are OSTRAND AI LABS DEFINITIONS, not World Sailing rules. "
       "`authority` says which an entry is. `evidence` \"measured\" means a real fleet was seen sailing it; "
       "\"family\" means it follows from the family rule, and a match deserves lower confidence."},
      {"trapezoidFamily", std::move(trapezoidFamily)},
      {"ilca", std::move(ilca)},
  };

  // The derived figures must agree with their notes: ten hulls of 4.24 m make 42.4 m, and 0.05
  // nautical miles of 1852 m are 92.6 m, given as 93. The measured block stands beside them for
  // comparison; its reaching leg is 1040 / 1646, about 0.63 of leg 1, against the 0.667 above it.
  Obj geometry{
      {"note",
       "Proportions for the naming stage, relative to the length of leg 1. They are class-specific: check the class "
       "before applying them."},
      {"ilca",
       Obj{{"source", "ilca-rmp-2023"},
           {"verify", true},
           {"reachingLegFractionOfLeg1", 0.667},
           {"reachingLegTwaDeg", 110},
           {"gateWidthM", 42.4},
           {"gateWidthNote", "10 hull lengths; ILCA hull 4.24 m"},
           {"leewardGateAboveStartNm", 0.05},
           {"leewardGateAboveStartM", 93},
           {"singleGateMarkRoundedTo", "port"},
           {"finishFromMark3GateNm", 0.15},
           {"finishLineLengthM", 50},
           {"measured",
            Obj{{"at", kChampionship},
                {"note", "Fleet medians from the tracks of one race."},
                {"leg1M", 1646},
                {"leewardGateAboveStartM", 98},
                {"gateWidthsM", Arr{43, 45}},
                {"reachingLegM", 1040},
                {"reachingLegTwaDeg", 109}}}}},
  };

  return Obj{
      {"schemaVersion", 1},
      {"generated", "2026-08-28"},
      {"readThisFirst",
       Arr{"The sequences were transcribed by hand from the official course diagrams.",
           "`printed` is the rounding order exactly as the rule prints it; if it ever disagrees with `sequence`, "
           "`printed` wins.",
           "Appendix S holds six courses (L, LA, W, WA, TL, TW) and no trapezoid; the trapezoids under "
           "`classCourses` are our own definitions.",
           "A gate is one element of a sequence, and a mark visited twice is listed twice."}},
      {"sources", std::move(sourceList)},
      {"markTokens", std::move(markTokens)},
      {"signalNumberMeaning",
       "The digit after the letters is the SIGNAL, not a lap count. It selects one row of the course's table — a "
       "longer or shorter version of the same shape. Read the sequence, never the digit."},
      {"courses", std::move(courses)},
      {"classCourses", std::move(classCourses)},
      {"geometry", std::move(geometry)},
      {"howClassifyShouldUseThis",
       Arr{"Compare the sailed sequence of tokens with every candidate's sequence; the offset mark m1a is optional.",
           "Return the best fit with its score and the runner-up, or a warning when nothing fits.",
           "Report a course by its code and its printed rounding order, never by the signal digit alone."}},
  };
}

// Escapes quotes, backslashes and control characters and copies all other bytes unchanged, so
// UTF-8 text such as the dashes in the printed orders stays as it is.
void jsonString(std::string& out, const std::string& s) {
  out += '"';
  // The loop variable has to be unsigned. As a signed char, a UTF-8 byte of 0x80 or above would be
  // negative, count as below 0x20 and index the hex table out of range.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Appends compact JSON to out, calling itself for nested values. The branches test the exact
// stored type, so a bool is written as true or false and never as a number. Whole doubles come out
// without a decimal point, 110.0 as 110. The last branch handles Object, so a new alternative in
// the variant needs its own branch before it.
void writeJson(std::string& out, const ShapeValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          out += core::jsonNumber(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          jsonString(out, x);
        } else if constexpr (std::is_same_v<T, ShapeValue::Array>) {
          out += '[';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i) out += ',';
            writeJson(out, x[i]);
          }
          out += ']';
        } else {
          out += '{';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i) out += ',';
            jsonString(out, x[i].first);
            out += ':';
            writeJson(out, x[i].second);
          }
          out += '}';
        }
      },
      v.v);
}

}  // namespace

std::span<const StandardCourse> standardCourses() { return kStandard; }
std::span<const TrapezoidCourse> trapezoidCourses() { return kTrapezoids; }
const GeometryChecks& geometryChecks() { return kGeometryChecks; }

// Searches the keys in order and returns the first match. A missing key and a value that is not an
// object both give null. The pointer leads into this value, so it holds only as long as the value
// is alive and its object is not changed.
const ShapeValue* ShapeValue::find(std::string_view key) const {
  const auto* o = std::get_if<Object>(&v);
  if (!o) return nullptr;
  for (const auto& [k, val] : *o) {
    if (k == key) return &val;
  }
  return nullptr;
}

const ShapeValue& courseShapesRecord() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The language guarantees that concurrent first calls build it once.
  static const ShapeValue record = buildRecord();
  return record;
}

std::string shapeValueJson(const ShapeValue& v) {
  std::string out;
  writeJson(out, v);
  return out;
}

// --- Tokens --------------------------------------------------------------------------------------------------------

std::optional<Token> markNameToken(std::string_view name) {
  if (name == "Mark 1") return M1;
  if (name == "Mark 1a") return M1a;
  if (name == "Mark 2") return M2;
  if (name == "Mark 3") return M3;
  if (name.starts_with("Mark 4")) return LeewardGate;
  // This must come after the exact test for "Mark 3": the plain name is the triangle's mark, and
  // only a longer one such as "Mark 3p/3s" gets here as the outer gate.
  if (name.starts_with("Mark 3")) return OuterGate;
  return std::nullopt;
}

// Brings a catalogue token to the vocabulary of markNameToken, which knows gates by their role.
// Gate2 of the standard courses and Gate4 of the trapezoids both become LeewardGate; without this
// no sailed gate would equal a catalogue gate.
Token catalogueToken(Token t) {
  if (t == Gate2 || t == Gate4) return LeewardGate;
  if (t == Gate3) return OuterGate;
  return t;
}

// Covers the folded gate tokens, not the numbered ones, so a catalogue token should go through
// catalogueToken first. Tokens without a case here, among them M3, Start and Finish, give an empty
// name.
std::string_view tokenMarkName(Token t) {
  switch (t) {
    case M1: return kMark1Name;
    case M1a: return kMark1aName;
    case M2: return kMark2Name;
    case LeewardGate: return kLeewardGateName;
    case OuterGate: return kOuterGateName;
    default: return {};
  }
}

// Walks both sequences together and may skip an M1a in the course, never a token in the sailed
// one. Sailed M1, LeewardGate, M1 matches the course M1, M1a, LeewardGate, M1, M1a by skipping
// both offsets. Sailed M1, M1a, LeewardGate does not match M1, LeewardGate, because an offset that
// was rounded must be on the course.
bool sequenceMatches(std::span<const Token> sailed, std::span<const Token> course) {
  std::size_t i = 0, j = 0;
  while (i < sailed.size() && j < course.size()) {
    if (sailed[i] == course[j]) {
      ++i;
      ++j;
    } else if (course[j] == M1a) {
      ++j;
    } else {
      return false;
    }
  }
  while (j < course.size() && course[j] == M1a) ++j;
  // Both must be used up: sailed tokens left over are roundings the course lacks, and course
  // tokens left over are roundings the fleet did not make.
  return i == sailed.size() && j == course.size();
}

namespace {

// One catalogue entry in the form matching needs, whichever table it came from. The texts are
// views of the constant tables, while the sequence is its own folded copy. Evidence is empty for
// the standard courses, and the result's evidence is then not set.
struct Candidate {
  std::string_view code, printed, authority, evidence;
  std::vector<Token> sequence;
};

// Start and Finish are dropped because markNameToken never yields them, so no sailed sequence
// holds them. L2 becomes M1, LeewardGate, M1 and W2 becomes M1, LeewardGate: the finish end shows
// only in whether a last M1 follows.
std::vector<Token> comparable(std::span<const Token> seq) {
  std::vector<Token> out;
  for (Token t : seq) {
    if (t == Start || t == Finish) continue;
    out.push_back(catalogueToken(t));
  }
  return out;
}

}  // namespace

// For a fit where it is uncertain whether an offset mark was laid: caps the score and names the
// course's twin, with or without the offset, as runner-up in place of any earlier one. The cap is
// a minimum, so a fit that is already lower is not raised. Without a letter, or without a twin in
// the standard table, the fit comes back unchanged.
CourseFit withOffsetInDoubt(CourseFit fit) {
  if (!fit.letter || fit.letter->size() < 2) return fit;
  // LA2 <-> L2, WA3 <-> W3: the offset courses' codes are the plain ones' with an A after the family letter.
  std::string other = *fit.letter;
  // The length check above makes index 1 valid. A code outside the L and W families builds a name
  // that no signal has: TL2 becomes TAL2, the search finds nothing and the fit stays as it was.
  if (other[1] == 'A') other.erase(1, 1);
  else other.insert(1, "A");
  for (const auto& c : kStandard) {
    for (const auto& s : c.signals) {
      if (s.signal != other) continue;
      fit.fit = std::min(fit.fit, kOffsetInDoubtFit);
      fit.runnerUp = RunnerUp{std::string(s.signal), kOffsetInDoubtRunnerUpFit, std::string(s.printed)};
      return fit;
    }
  }
  return fit;
}

// For a fit that may be a trapezoid whose last part was not seen. It adds M2 and OuterGate to the
// sailed sequence and looks for a trapezoid of exactly that order: M1, M1a, LeewardGate, M1, M1a,
// which alone reads as LA2, becomes OTI. The score is capped and the old runner-up cleared even
// when no trapezoid is found.
CourseFit withOuterGateInDoubt(CourseFit fit) {
  if (!fit.letter) return fit;
  fit.fit = std::min(fit.fit, kOffsetInDoubtFit);
  std::vector<Token> sailed = fit.sequence;
  sailed.insert(sailed.end(), {M2, OuterGate});
  fit.runnerUp.reset();
  for (const auto& c : kTrapezoids) {
    const std::vector<Token> seq = comparable(c.sequence);
    // sequenceMatches can only skip course tokens, so with equal lengths a match means equality
    // token by token. A trapezoid that fits only by leaving out an offset is passed over.
    if (seq.size() != sailed.size() || !sequenceMatches(sailed, seq)) continue;
    fit.runnerUp = RunnerUp{std::string(c.code), kOffsetInDoubtRunnerUpFit, std::string(c.printed)};
    break;
  }
  return fit;
}

// Returns a CourseFit either way: with a match it carries the course, its score and perhaps a
// runner-up, otherwise the sailed sequence and a warning. The visits may come in any order, since
// they are sorted by time here. Visits to zones without a recognised mark name are dropped and do
// not break a match.
CourseFit classifyCourse(std::span<const ClassifyMark> marks, std::span<const ClassifyVisit> visits) {
  // 1. (time, token) pairs from the visits of named zones and the predicted Mark 2.
  struct Pair {
    double ts;
    Token token;
  };
  std::vector<Pair> pairs;
  auto zoneToken = [&](int zoneId) -> std::optional<Token> {
    for (const auto& m : marks) {
      // The first mark with this zone decides, even if its name has no token; a later mark sharing
      // the zone is not consulted.
      if (m.zoneId && *m.zoneId == zoneId) return markNameToken(m.name);
    }
    return std::nullopt;
  };
  for (const auto& v : visits) {
    if (const auto t = zoneToken(v.zoneId)) pairs.push_back({v.ts0, *t});
  }
  for (const auto& m : marks) {
    if (!m.predicted) continue;
    // A predicted mark counts as M2 whatever its name. Its single visitTs stands in only when
    // there are no passes, so the same rounding is not entered from both sources.
    for (double ts : m.passTs) pairs.push_back({ts, M2});
    if (m.passTs.empty() && m.visitTs) pairs.push_back({*m.visitTs, M2});
  }
  // A stable sort keeps entries of equal time in the order they were added, visits before
  // predicted passes, so the result does not vary between runs.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.ts < b.ts; });

  // 2. From the first Mark 1 on, runs collapsed.
  const auto firstM1 = std::find_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.token == M1; });
  // Every pass of the offset follows one of its mark: one before the first pass of Mark 1 seen is a lap whose Mark 1
  // was missed.
  std::vector<Token> missedLap;  // that lap from its Mark 1 on, up to the first Mark 1 seen
  if (firstM1 != pairs.end()) {
    // With M1a, LeewardGate, M1 at the front, missedLap becomes M1, M1a, LeewardGate. Without an
    // early offset the search returns firstM1 and both steps below add nothing. The copy has to
    // come before the erase, which removes those entries and invalidates the iterators.
    const auto offset = std::find_if(pairs.begin(), firstM1, [](const Pair& p) { return p.token == M1a; });
    if (offset != firstM1) missedLap.push_back(M1);
    for (auto p = offset; p != firstM1; ++p) missedLap.push_back(p->token);
    pairs.erase(pairs.begin(), firstM1);
  }
  CourseFit fit;
  for (const auto& p : pairs) {
    // Repeated passes of one mark count as one rounding: M1, M1, LeewardGate gives M1,
    // LeewardGate. If no M1 was seen, nothing was trimmed and the whole list is used.
    if (fit.sequence.empty() || fit.sequence.back() != p.token) fit.sequence.push_back(p.token);
  }

  // 3. Trapezoid mode with an outer gate among the named marks: every trapezoid ends at it, no Appendix S course has
  // one, and an outer loop never rounds the leeward gate.
  bool outer = false;
  // The mark's name alone decides, visited or not. It selects one table or the other, so the
  // winner and its runner-up come from the same table.
  for (const auto& m : marks) outer = outer || markNameToken(m.name) == OuterGate;
  const bool trapezoid = outer;

  // 4. Candidates in catalogue order.
  std::vector<Candidate> candidates;
  if (trapezoid) {
    for (const auto& c : kTrapezoids) {
      candidates.push_back({c.code, c.printed, kTrapezoidAuthority, c.evidence, comparable(c.sequence)});
    }
  } else {
    for (const auto& c : kStandard) {
      for (const auto& s : c.signals) {
        candidates.push_back({s.signal, s.printed, kAppendixSAuthority, {}, comparable(s.sequence)});
      }
    }
  }

  // 5. Fits; the first of the highest wins, the runner-up is the first of the highest among the rest.
  std::vector<std::pair<std::size_t, double>> matches;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    if (sequenceMatches(fit.sequence, candidates[k].sequence)) {
      // Equal length means no offset was skipped, which scores 1.0; a match that skipped one or
      // more scores 0.9. Sailed M1, LeewardGate gives W2 1.0 and WA2 0.9.
      matches.push_back({k, candidates[k].sequence.size() == fit.sequence.size() ? 1.0 : 0.9});
    }
  }
  auto bestOf = [&](std::optional<std::size_t> skip) -> std::optional<std::pair<std::size_t, double>> {
    std::optional<std::pair<std::size_t, double>> best;
    for (const auto& m : matches) {
      if (skip && m.first == *skip) continue;
      // The strict comparison keeps the earlier of two equal scores, which is what gives the
      // catalogue order its meaning.
      if (!best || m.second > best->second) best = m;
    }
    return best;
  };

  // 6. The result.
  const auto best = bestOf(std::nullopt);
  if (best) {
    const Candidate& c = candidates[best->first];
    fit.letter = std::string(c.code);
    fit.fit = best->second;
    fit.printed = std::string(c.printed);
    fit.authority = std::string(c.authority);
    if (!c.evidence.empty()) fit.evidence = std::string(c.evidence);
    if (const auto r = bestOf(best->first)) {
      const Candidate& rc = candidates[r->first];
      fit.runnerUp = RunnerUp{std::string(rc.code), r->second, std::string(rc.printed)};
    }
    if (!missedLap.empty()) {
      // Where the course with that lap put back is one of the catalogue's, neither fits fully and it is the
      // runner-up (else the offset's pass was more likely a boat's tack beside it on the way up).
      std::vector<Token> withLap;
      for (const auto& ts : {std::span<const Token>(missedLap), std::span<const Token>(fit.sequence)}) {
        for (Token t : ts) {
          // missedLap has not had its repeats collapsed yet, so that happens while joining. A
          // missed M1, M1a, LeewardGate before a sailed M1, M1a, LeewardGate gives six tokens,
          // which is WA3, so WA2 is capped and WA3 becomes the runner-up.
          if (withLap.empty() || withLap.back() != t) withLap.push_back(t);
        }
      }
      for (const auto& rc : candidates) {
        // Equal length is required here too, so the restored lap counts only if it fits without a
        // skipped offset. A hit replaces the runner-up chosen above.
        if (rc.sequence.size() != withLap.size() || !sequenceMatches(withLap, rc.sequence)) continue;
        fit.fit = std::min(fit.fit, kOffsetInDoubtFit);
        fit.runnerUp = RunnerUp{std::string(rc.code), kOffsetInDoubtRunnerUpFit, std::string(rc.printed)};
        break;
      }
    }
    return fit;
  }
  // Reached when no candidate matched. The warning lists the tokens after trimming and collapsing,
  // for example "m1 → m3", or "empty" when there were none. No letter is set on this path, and the
  // two in-doubt functions return such a fit unchanged.
  std::string list;
  for (std::size_t i = 0; i < fit.sequence.size(); ++i) {
    if (i) list += " → ";
    list += tokenText(fit.sequence[i]);
  }
  if (list.empty()) list = "empty";
  fit.warning = std::string("no ") + (trapezoid ? "trapezoid" : "Appendix S") +
                " course fully explains the sailed sequence (" + list + ")";
  return fit;
}

}  // namespace selvane::course::fleet
