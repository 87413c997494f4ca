// Wind derived from the fleet's tacks and gybes.
//
// The fleet carries no wind instrument, yet a boat that sails close-hauled on one tack and then on the other has the
// wind on the bisector of its two courses over ground. The search cuts each boat's legs into straight segments and
// takes the turns between consecutive segments as candidate tacks or gybes. Which is which comes from what the boat
// sails, not from the leg's number (a trapezoid's leg may hold a beat, a run and a reach): the fleet's turns line up
// on the wind axis, the course's marks or else what the turns cost (a tack loses far more speed than a gybe) say
// which end of it is upwind, and a tack's two courses lie either side of upwind, a gybe's bisector points downwind. Outliers go (turns far from the fleet's median angle, and in each step tacks and gybes far
// from the step's median direction), and the true wind direction (TWD) is reported as a race mean and as steps every
// `stepSec` after the gun, each from the manoeuvres within +-`halfWindowSec`. With a class polar the true wind speed
// (TWS) comes from two independent routes read backwards through it: the fleet's settled upwind speed and its tack
// angle.
//
// Directions: degrees clockwise from true north in [0, 360), where the wind blows FROM. Times: ms since the epoch
// unless named ...Sec. A missing value is NaN.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/wind/polar.h"
#include "engine/wind/track.h"

namespace selvane::wind {

enum class ManoeuvreKind { kTack, kGybe };

// The settings of one manoeuvre search.
struct SearchConfig {
  ManoeuvreKind kind;
  int legs[2];    // leg numbers searched
  double spread;  // largest spread of course inside one straight segment (degrees)
  double dur;     // shortest straight segment (seconds)
  double minSog;  // slowest fix that can belong to a segment (knots)
  double lo;      // smallest turn between two segments that counts (degrees)
  double hi;      // largest turn that counts (degrees)
};
inline constexpr SearchConfig kTackConfig{ManoeuvreKind::kTack, {1, 3}, 18, 20, 2, 55, 100};
inline constexpr SearchConfig kGybeConfig{ManoeuvreKind::kGybe, {2, 4}, 27, 25, 2, 12, 70};

// Two segments further apart than this (seconds) are no manoeuvre.
inline constexpr double kMaxManoeuvreGapSec = 45;
// A leg window needs this many fixes to be searched.
inline constexpr size_t kMinLegFixes = 15;
// A segment needs this many fixes to be kept.
inline constexpr size_t kMinSegmentFixes = 5;
// Segments at least this long (seconds) are settled runs.
inline constexpr double kSettledRunSec = 30;
// A run's speed is read after its first this many seconds (s): out of a tack a boat takes ten to fifteen seconds
// to get back up to speed, and a run's mean taken from its first fix reads a few percent slow, which the flat top of
// a polar turns into knots of wind.
inline constexpr double kRunSettleSec = 15;
// A tack's angle is read between the courses over this long (s) before and after it. A segment's mean course lies
// half the segment away, and the wind turns under a long segment: a tack between two three-minute legs in an
// oscillating breeze reads several degrees wide or narrow, which the polar turns into knots of wind, and in a step
// of a few tacks those errors do not cancel.
inline constexpr double kTackCourseSec = 20;
// Turns further than this from the fleet's median turn are outliers (degrees).
inline constexpr double kOutlierDeg = 15;
// A step's tacks (or gybes) further than this from the step's median direction are outliers (degrees): over a step's ten
// minutes the wind swings a few degrees and a bisector is good to about five, so a tack this far off is no tack
// (a mark rounding, a duck) or belongs to another wind.
inline constexpr double kStepOutlierDeg = 20;
// A windward mark this close to the start line (metres) says nothing of the course's axis.
inline constexpr double kMinCourseAxisM = 100;
// Without tacking, the fleet's courses over this long after the gun (seconds) tell the upwind end of the wind axis.
inline constexpr double kStartBeatSec = 180;
// Two turns further apart than this (seconds) are not the ends of one board.
inline constexpr double kMaxBoardSec = 900;
// A board's courses and the bearing from the turn before it to the turn after it lie within this of each other
// (degrees); a mark rounding between two turns swings the course by far more.
inline constexpr double kBoardSpreadDeg = 30;
// Turns on the wind axis within this (degrees) refine its first estimate.
inline constexpr double kAxisRefineDeg = 30;
// A turn's entry speed is its boat's mean speed over this long (s) before it.
inline constexpr double kTurnEntrySec = 15;
// A turn's slowest speed is looked for this long (s) either side of the gap between its two courses: at 1 Hz the
// slowest fix of a quick tack may still count to a course.
inline constexpr double kTurnSlowestPadSec = 5;
// Each end of the wind's axis needs this many turns pointing to it to compare what the turns cost.
inline constexpr size_t kMinTurnsEachEnd = 3;
// The turns toward one end of the axis cost more than those toward the other when one picked at random from them
// lost more speed than one from the others with at least this chance.
inline constexpr double kTurnLossOdds = 0.75;
// ... and their median loss is more by at least this share of the entry speed: a tack costs a third to two thirds of
// a boat's speed, a gybe a tenth to a quarter.
inline constexpr double kMinTurnLossGap = 0.1;
// A settled upwind run sails within this of the wind (degrees): close-hauled is 35 to 50 degrees off it for every
// class we score, a reach to the offset or wing mark 70 or more.
inline constexpr double kUpwindRunDeg = 60;
// A local wind axis needs this many turns in its window; fewer keep the race's axis.
inline constexpr size_t kMinAxisTurns = 3;
// A step needs this many settled upwind runs to read the speed route.
inline constexpr size_t kMinRunsPerStep = 8;
// Both routes agree when their gap is at most this (kn).
inline constexpr double kRouteAgreementKn = 2;
// A route's implied error is counted as at least this (kn) when weighing the two: it is written to 0.1 kn.
inline constexpr double kMinRouteErrorKn = 0.05;

struct Segment {
  double t0, t1;  // first and last fix time (ms)
  double dur;     // seconds
  double cog;     // circular mean of the courses
  double cogHead, cogTail;  // circular mean of the courses over its first and its last kTackCourseSec
  double sog;     // mean speed (knots)
  double lat0, lon0, lat1, lon1;
};

struct SettledRun {
  Segment seg;
  std::string_view sail;
  double t;    // middle time (ms)
  double sog;  // mean speed after its first kRunSettleSec (knots)
};

struct Manoeuvre {
  double ts;        // middle of the gap between the two segments (ms)
  double lat, lon;  // midpoint of the last fix before and the first fix after
  double axis;      // bisector of the two courses
  double angle;     // absolute turn (degrees)
  double cogIn, cogOut, sogIn, sogOut, durIn, durOut, gapSec;
  double courseTurn;  // the turn between the courses sailed just before and just after it (degrees)
  // A tack in the boat's last lengths: the board after it ends the leg before it could settle (shorter than
  // kSettledRunSec), sailed to the mark, freed or pinched, rather than to the wind.
  bool ontoLastBoard = false;
  double speedLoss = kNaN;  // share of its entry speed lost at its slowest (NaN: not measured)
  std::string sail;
  double twd;        // the axis for a tack, the axis + 180 for a gybe
  size_t track = 0;  // its track's index among the derivation's tracks (sail numbers may repeat)
};

// Straight segments of fixes [begin, end) of one track.
std::vector<Segment> straightSegments(const FixColumns& f, size_t begin, size_t end, const SearchConfig& cfg);
// The manoeuvres between consecutive segments.
std::vector<Manoeuvre> manoeuvresBetween(const std::vector<Segment>& segs, const SearchConfig& cfg,
                                         std::string_view sail);

struct Collected {
  std::vector<Manoeuvre> turns;  // after the outlier cut, ascending ts
  std::vector<SettledRun> runs;  // ascending t
};
// The turns of the configuration's legs (by number), after the outlier cut.
Collected collectManoeuvres(std::span<const WindTrack> tracks, const SearchConfig& cfg);

// The course's axis (degrees): the bearing from the start line (the middle of its ends, or the one end known) to the
// windward mark, where both were at the gun; NaN without them, or when they lie closer than kMinCourseAxisM.
double courseAxis(std::span<const WindTrack> tracks, double gunTs);

// The share of a turn's entry speed (its boat's mean over kTurnEntrySec before it) that it lost at its slowest
// (within kTurnSlowestPadSec of its gap); NaN without speeds.
double speedLossThrough(const FixColumns& f, const Manoeuvre& m);

// The upwind end of the wind's axis `axis` by what the turns on it cost (degrees): a tack turns the bow through the
// wind, where no sail drives it, and loses far more speed than a gybe, which turns the stern through it with the sails
// full. The turns' bisectors point to one end or the other; the end whose turns lose more speed is upwind. Gun and
// course alike play no part. NaN when either end has fewer than kMinTurnsEachEnd turns or neither end's turns lose
// more with kTurnLossOdds and by kMinTurnLossGap.
double upwindByTurnLoss(std::span<const Manoeuvre> turns, double axis);

// The direction the fleet makes good over its first beat after the gun (degrees): per boat, the boards either side of
// its first turn on the wind axis `axis` (either end) after the gun, and on through each further turn it sails
// straight to, summed by distance; the circular mean over the boats. The first such turn is taken for a tack, as
// every course we score starts with a beat: a recalled start's return and the milling before the real start hold
// no turns on the axis, a gun minutes late still falls on the beat of a fleet that takes longer over it (foilers
// may be over theirs). turns: tack-search turns in ascending ts. NaN when no boat turned on the axis after the gun.
double fleetBeat(std::span<const Manoeuvre> turns, double axis, double gunTs);

// The upwind direction at a time (degrees): the wind axis of the fleet's turns, its end chosen by the course's axis
// when its marks are known, else by what the turns on it cost, else (turns that cost alike) by the fleet's beat
// after the gun.
class UpwindAxis {
 public:
  // candidates: tack-search turns of every leg, ascending ts; wideTurns: gybe-search turns of every leg (a gybe may
  // be too narrow for the tack search), which only help tell the ends apart; halfWindowMs: the time each local axis
  // reads.
  UpwindAxis(std::span<const WindTrack> tracks, double gunTs, std::vector<Manoeuvre> candidates,
             std::span<const Manoeuvre> wideTurns, double halfWindowMs);
  bool known() const { return !std::isnan(race_); }
  // NaN when unknown.
  double at(double ts) const;

 private:
  std::vector<Manoeuvre> turns_;
  double race_ = kNaN;
  double halfWindowMs_;
};

// Tacks and gybes of every leg, told apart by the course against the upwind axis, each after the outlier cut; the
// settled runs are those sailed upwind. Without an axis, the legs searched are the configurations' own.
struct Sorted {
  Collected tacks, gybes;
};
Sorted collectByCourse(std::span<const WindTrack> tracks, double gunTs, double halfWindowMs);

// The polar the derivation reads, with what the result reports of it.
struct WindPolar {
  std::string cls;
  std::string source;
  bool edited = false;
  std::optional<KnotRange> windRangeMeasuredKn;
  std::vector<PolarRow> rows;
};

struct WindOptions {
  double stepSec = 120;
  double halfWindowSec = 300;
  int minSamples = 6;
};

struct WindSample {
  double tSec = 0;
  bool hasTacks = false;  // twdTacks, tackAngle, nTacks
  double twdTacks = kNaN, tackAngle = kNaN;
  int nTacks = 0;
  std::optional<PolarReading> fromAngle;
  bool hasGybes = false;  // twdGybes, gybeAngle, nGybes
  double twdGybes = kNaN, gybeAngle = kNaN;
  int nGybes = 0;
  bool hasRuns = false;  // upSpdP75
  double upSpdP75 = kNaN;
  std::optional<PolarReading> fromSpeed;
  double twsGapKn = kNaN;  // present when both readings gave a speed
  double twsKn = kNaN;     // always present (null when NaN)
  bool twsTrusted = false;
  std::string_view twsWhy;  // empty: absent
};

inline constexpr std::string_view kNotEnoughManoeuvres =
    "not enough manoeuvres \u2014 the fleet must tack on a resolved course";
inline constexpr std::string_view kWindMethod =
    "per-manoeuvre bisector on GPS course over ground \u2014 derived, not measured";
inline constexpr std::string_view kWhyDisagree = "the two routes disagree by more than 2 kn";
inline constexpr std::string_view kWhyOneUnusable = "one route is unusable on this polar, so there is no cross-check";
inline constexpr std::string_view kWhyOnlyOne = "only one route available, so there is no cross-check";
inline constexpr std::string_view kWhyUnreadable = "the polar cannot be read backwards reliably here";

struct DerivedWind {
  bool ok = false;
  int tacks = 0, gybes = 0;
  double twd = kNaN, swingDeg = kNaN, tackAngleDeg = kNaN, gybeAngleDeg = kNaN, twsKn = kNaN;
  std::optional<KnotRange> twsRangeKn;
  std::optional<bool> twsInsideMeasuredRange, twsMeanInsideMeasuredRange;
  double tackGybeAgreementDeg = kNaN;
  bool hasPolar = false;  // polar: {cls, source, edited, windRangeMeasuredKn} of the polar used
  std::string polarClass, polarSource;
  bool polarEdited = false;
  std::optional<KnotRange> polarRange;
  std::vector<WindSample> series;
  std::vector<Manoeuvre> tackList, gybeList;
};

// Fills a step's wind speed from its two readings.
void combineRoutes(WindSample& s);

// nullopt when there are no tracks or no gun time.
std::optional<DerivedWind> estimateWind(std::span<const WindTrack> tracks, double gunTs, const WindOptions& opts,
                                        const WindPolar* polar);

}  // namespace selvane::wind
