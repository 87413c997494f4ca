// The course-shape catalogue and the classifier of the fleet-derived course engine.
//
// The catalogue (`COURSE_SHAPES`) is the one place where course shapes are defined: the six standard courses of the
// racing rules' Appendix S (each in three signal lengths) and five trapezoid courses of our own definition, with the
// class geometry the mark-naming stage reads (Mark 2 at `leg1ToMark2Fraction` of leg 1 from Mark 1,
// `mark2TwaDeg` off the wind axis). It documents itself; `courseShapesRecord()` lays the whole record out field by
// field, in the order the page shows it.
//
// Vocabulary. A course token names one element of a rounding sequence: `start`, `m1` (Mark 1), `m1a` (the offset
// mark), `m2`, `m3`, `gate2` (the Appendix S leeward gate), `gate3` (the trapezoid's outer gate), `gate4` (the
// trapezoid's leeward gate) and `finish`. The classifier compares in a common vocabulary where `gate2` and `gate4` are
// `leeward_gate`, `gate3` is `outer_gate`, and `start`/`finish` are dropped. The sailed sequence comes from the
// fleet's visits to the named marks; a course fits it exactly (1), or but for skipped offset marks (0.9).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace selvane::course::fleet {

enum class Token { Start, M1, M1a, M2, M3, Gate2, Gate3, Gate4, Finish, LeewardGate, OuterGate };

// "m1", "leeward_gate", ...
std::string_view tokenText(Token t);
// The token a text names, if any.
std::optional<Token> tokenFromText(std::string_view text);

// --- The catalogue -------------------------------------------------------------------------------------------------

struct CourseSignal {
  std::string_view signal;   // "L2", "WA3", ...
  std::string_view printed;  // the rounding order as the rule prints it (en dashes)
  std::span<const Token> sequence;
};

struct StandardCourse {
  std::string_view code, title, family;
  bool offset;
  std::string_view finish;      // "leeward" or "windward"
  std::string_view finishNote;  // empty when none
  std::string_view shapeNote;   // empty when none
  std::span<const CourseSignal> signals;
};

struct TrapezoidCourse {
  std::string_view code, title;
  std::span<const std::string_view> alsoKnownAs;
  std::string_view evidence;  // "measured" or "family"
  std::string_view printed;
  std::span<const Token> sequence;
  std::string_view note;
  std::string_view finishNote;  // empty when none
  std::string_view measuredAt;  // empty when none
  std::span<const double> measuredLegsM;
};

struct GeometryChecks {
  double leg1ToMark2Fraction;  // (dimensionless) Mark 2's distance from Mark 1 over leg 1
  double mark2TwaDeg;          // (degrees) Mark 2's bearing from Mark 1, off the wind axis
  double leewardGateAboveStartM;
  double gateWidthM;
};

inline constexpr std::string_view kAppendixSSource = "rrs-2025-2028-appendix-s";
inline constexpr std::string_view kTrapezoidAuthority = "ostrand-ai-labs";
inline constexpr std::string_view kAppendixSAuthority = "appendix-s";

std::span<const StandardCourse> standardCourses();
std::span<const TrapezoidCourse> trapezoidCourses();
const GeometryChecks& geometryChecks();

// The whole catalogue as a plain record (fields in catalogue order), for the page and for exports.
struct ShapeValue {
  using Array = std::vector<ShapeValue>;
  using Object = std::vector<std::pair<std::string, ShapeValue>>;
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v;

  ShapeValue() : v(nullptr) {}
  ShapeValue(bool b) : v(b) {}
  ShapeValue(int x) : v(static_cast<double>(x)) {}
  ShapeValue(double x) : v(x) {}
  ShapeValue(const char* s) : v(std::string(s)) {}
  ShapeValue(std::string_view s) : v(std::string(s)) {}
  ShapeValue(std::string s) : v(std::move(s)) {}
  ShapeValue(Array a) : v(std::move(a)) {}
  ShapeValue(Object o) : v(std::move(o)) {}

  // The member `key` of an object, or nullptr.
  const ShapeValue* find(std::string_view key) const;
};

const ShapeValue& courseShapesRecord();
// JSON.stringify of the record (numbers as JavaScript writes them).
std::string shapeValueJson(const ShapeValue& v);

// --- Tokens and names ----------------------------------------------------------------------------------------------

// Engine mark name -> token: exact "Mark 1", "Mark 1a", "Mark 2", "Mark 3" first, then the prefixes "Mark 4"
// (leeward gate) and "Mark 3" (outer gate); anything else gives nothing.
std::optional<Token> markNameToken(std::string_view name);
// gate2 and gate4 -> leeward_gate, gate3 -> outer_gate, any other token itself.
Token catalogueToken(Token t);
// The engine's name of the mark a token stands for (m1, m1a, m2, leeward_gate, outer_gate); empty for the others.
std::string_view tokenMarkName(Token t);

inline constexpr std::string_view kMark1Name = "Mark 1";
inline constexpr std::string_view kMark1aName = "Mark 1a";
inline constexpr std::string_view kLeewardGateName = "Mark 4p/4s (leeward gate)";
inline constexpr std::string_view kOuterGateName = "Mark 3p/3s (outer gate)";
inline constexpr std::string_view kMark2Name = "Mark 2";

// --- The classifier ------------------------------------------------------------------------------------------------

// Walks both lists; a course `m1a` may be skipped (the offset mark is optional), also at the end. A sailed `m1a` must
// meet a course `m1a`.
bool sequenceMatches(std::span<const Token> sailed, std::span<const Token> course);

// What the classifier reads of a named mark and of a visit (the naming stage's records carry more).
struct ClassifyMark {
  std::string name;
  std::optional<int> zoneId;       // zone marks
  bool predicted = false;          // the predicted Mark 2
  std::optional<double> visitTs;   // predicted Mark 2: median time of the turns seen there (ms)
  std::vector<double> passTs;      // predicted Mark 2: each pass of the fleet there (ms); visitTs when empty
};
struct ClassifyVisit {
  int zoneId = 0;
  double ts0 = 0;  // when the fleet was there (ms)
};

struct RunnerUp {
  std::string code;
  double fit = 0;
  std::string printed;
};

struct CourseFit {
  std::optional<std::string> letter;  // the matched course's code, none when nothing fits
  double fit = 0;                     // 1, 0.9, 0.75 in doubt (withOffsetInDoubt and kin), or 0 without a match
  std::vector<Token> sequence;        // the sailed sequence
  std::optional<std::string> printed, authority, evidence;
  std::optional<std::string> warning;
  std::optional<RunnerUp> runnerUp;
};

// A pass of the offset before the first pass of Mark 1 seen is a lap whose Mark 1 was missed: where the course with
// that lap put back is a catalogue course, the fit is in doubt (kOffsetInDoubtFit) with that course as runner-up.
CourseFit classifyCourse(std::span<const ClassifyMark> marks, std::span<const ClassifyVisit> visits);

// A fit whose offset mark rests on weak evidence (missed where one may be): the course that differs from the named one
// only in the offset becomes the runner-up, and neither fits fully. Unchanged when no catalogue course differs from it
// so.
inline constexpr double kOffsetInDoubtFit = 0.75;
inline constexpr double kOffsetInDoubtRunnerUpFit = 0.5;
CourseFit withOffsetInDoubt(CourseFit fit);
// A fit in Appendix S mode where the fleet was seen rounding Mark 2 but no outer gate was named (a trapezoid whose gate
// was missed): it does not fit fully, and the trapezoid that the sailed sequence with Mark 2 and the outer gate after
// it would be, if any, is the runner-up.
CourseFit withOuterGateInDoubt(CourseFit fit);

}  // namespace selvane::course::fleet
