// The course walk: one boat's fixes walked mark by mark along an ordered list of course marks.
//
// A course is built once per race from the positions known for each role (buildCourseMarks) and then walked for
// every competitor (walkCourse). For the current mark the walk keeps the closest distance so far and the first
// distance measured, and tests each fix with three rules in this order:
//   1. "close and turning away": within roundingDistM and the mark more than awayDeg off the boat's course;
//   2. "gone past — rounding not witnessed": the boat had closed to below closedFraction of its first distance, is now
//      more than goneByM beyond its closest approach and heads away (a gap in the track across the mark);
//   3. "approached then receded" (also for fixes without a course): more than recedeM beyond a closest approach that
//      was below nearDistM.
// Rules 1 and 2 need the boat's course (see CourseOf); rule 3 is tried only when neither of them applied.
// A mark without a position at the fix's time is passed over: the walk moves on to the next mark and that fix is not
// tested against it; that next mark is tested only once the boat has been further than nearDistM from it.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/app_constants.h"
#include "engine/core/geodesy.h"
#include "engine/course/fixes.h"
#include "engine/course/roles.h"

namespace selvane::course {

struct TimedFix {
  double ts = kNaN;  // (ms)
  double lat = kNaN;
  double lon = kNaN;
  std::size_t index = 0;  // position of the fix in the list it was built from
};

// Time -> nearest fix of one device. Keeps only fixes with finite ts, lat and lon, sorted by time (stably).
// For a time t: the first fix when t is not finite or not after the first fix, the last fix when t is at or after the
// last one, else the nearer in time of the two fixes around t, the earlier one on a tie. Gives a fix, never a blend.
class NearestFixLookup {
 public:
  // Nothing when no fix has a finite ts, lat and lon.
  static std::optional<NearestFixLookup> build(std::span<const double> ts, std::span<const double> lat,
                                               std::span<const double> lon);
  const TimedFix& at(double t) const;
  std::size_t size() const { return fixes_.size(); }

 private:
  std::vector<TimedFix> fixes_;
  // The first fix after the time asked last: a boat's walk asks for times in order.
  mutable std::size_t after_ = 0;
};

// A device's fixes as given with a role position: times and positions only.
struct TrackColumns {
  std::span<const double> ts;
  std::span<const double> lat;
  std::span<const double> lon;
};

// A position known for a role: the device's position, its id and, for a device with telemetry, its fixes (none for a
// position placed by hand). NaN lat/lon = no position.
struct RolePosition {
  double lat = kNaN;
  double lon = kNaN;
  std::string sn;
  std::optional<TrackColumns> track;
};

// Role -> its position, in any order; a role absent from the list has no position. The first entry of a role wins.
struct RolePositionEntry {
  std::string role;
  RolePosition position;
};
using PositionsByRole = std::vector<RolePositionEntry>;

// One end of a mark's position over time: the device's nearest fix when it has a lookup, else its fixed position.
struct MarkEnd {
  std::shared_ptr<const NearestFixLookup> lookup;
  double lat = kNaN;
  double lon = kNaN;
};

struct CourseMark {
  std::string role;  // the role it stands for (a one-ended gate: the end that has a position)
  double lat = kNaN;  // listed position: the mark's own, or the midpoint of a gate's two ends
  double lon = kNaN;
  std::string name;  // "Mark 1", "Mark 4 gate", ...
  // The position at a time comes from these ends (their midpoint when there are two); empty = no posAt.
  std::vector<MarkEnd> ends;

  bool hasPosAt() const { return !ends.empty(); }
  // The position at time t (ms); nothing without posAt.
  std::optional<geo::LatLon> posAt(double t) const;
};

// The mark's position at t: its posAt result when that is finite, else its listed position when finite, else nothing.
std::optional<geo::LatLon> markPositionAt(const CourseMark& mark, double t);

// Resolves a role sequence into positioned course marks. Roles are resolved through ROLE_FALLBACK; a gate role takes
// its partner too (skipping the partner when it follows in the sequence) and sits at the midpoint of its two ends;
// "finish" is left out, and so are roles that resolve to nothing, so the list may be shorter than the sequence. With
// keepUnplaced such a role stays in the list as a mark without any position (named "… (no position)"): the walk
// passes over it and its legs keep their place in the course, untimed, instead of two legs reading as one.
std::vector<CourseMark> buildCourseMarks(const PositionsByRole& positions, std::span<const std::string_view> sequence,
                                         bool keepUnplaced = false);
std::vector<CourseMark> buildCourseMarks(const PositionsByRole& positions, std::span<const std::string> sequence,
                                         bool keepUnplaced = false);
inline constexpr std::string_view kNoPositionSuffix = " (no position)";

// A fix whose heading dropped out reads a course of 0 (north) whichever way the boat sails: there its course is the
// bearing it sailed from the last fix that gave one, once it is this far on; closer fixes (ten a second) give their
// scatter, not a course (metres).
inline constexpr double kCourseStepM = 2;

// The boat's course fix by fix, asked of each fix in turn: its course over ground, else (a course of 0, or none) the
// bearing it sailed (see kCourseStepM). NaN where neither is known yet. A boat that truly sails north sails 0 too.
// `cog` may be empty (fixes without courses).
class CourseOf {
 public:
  CourseOf(std::span<const double> lat, std::span<const double> lon, std::span<const double> cog)
      : lat_(lat), lon_(lon), cog_(cog) {}
  explicit CourseOf(const FixColumns& f) : CourseOf(f.lat, f.lon, f.cog) {}
  double at(std::size_t j) {
    const double given = j < cog_.size() && std::isfinite(cog_[j]) && cog_[j] != 0 ? cog_[j] : kNaN;
    if (!std::isnan(given) || !started_) {
      started_ = true;
      from_ = j;
      return given;
    }
    const std::size_t a = from_;
    if (geo::distanceMeters(lat_[a], lon_[a], lat_[j], lon_[j]) < kCourseStepM) return kNaN;
    from_ = j;
    return geo::bearingDeg(lat_[a], lon_[a], lat_[j], lon_[j]);
  }

 private:
  std::span<const double> lat_, lon_, cog_;
  bool started_ = false;
  std::size_t from_ = 0;  // the last fix that gave a course, once started_
};

// Options of the walk. Defaults are ROUNDING_DEFAULTS, from the constants table; callers change only what they need.
struct RoundingOptions {
  // within this a boat heading away from the mark has rounded it (metres)
  double roundingDistM = constants::ROUNDING_DIST_M;
  // heading away: course over ground differs from the bearing to the mark by more (degrees)
  double awayDeg = constants::ROUNDING_BEARING_OFFSET_DEG;
  // a closest approach below this makes "approached then receded" possible (metres)
  double nearDistM = constants::ROUNDING_NEAR_DIST_M;
  double recedeM = constants::ROUNDING_RECEDE_M;  // beyond the closest approach that counts as receding (metres)
  double goneByM = constants::ROUNDING_GONE_BY_M;  // beyond the closest approach that counts as gone past (metres)
  // gone past needs a closest approach below this fraction of the first distance
  double closedFraction = constants::ROUNDING_CLOSED_FRACTION;
  double minSogKn = 0;          // fixes slower than this are ignored (knots); 0 ignores none
  double gunTs = kNaN;          // start of leg 1 (ms); NaN = none, the first fix's time is used
};
inline constexpr RoundingOptions ROUNDING_DEFAULTS{};

inline constexpr std::string_view kHowCloseAndTurningAway = "close and turning away";
inline constexpr std::string_view kHowGonePast = "gone past — rounding not witnessed";
inline constexpr std::string_view kHowApproachedThenReceded = "approached then receded";

struct Rounding {
  std::size_t index = 0;  // position of the mark in the course list
  std::string role;
  std::string name;
  double ts = kNaN;  // the fix at which the rounding was decided (ms)
  double lat = kNaN;
  double lon = kNaN;
  bool witnessed = true;
  std::string how;
  double markLat = kNaN;  // the mark's position used at that moment
  double markLon = kNaN;
  std::optional<double> markMovedM;  // whole metres from the listed position; none when the mark lists no latitude
};

struct WalkLeg {
  int leg = 0;  // from 1
  std::string from;
  std::string to;
  std::optional<double> start;  // (ms)
  std::optional<double> end;    // (ms); none for the open leg
  bool witnessed = true;
};

// Legs run mark by mark: leg k ends at course mark k-1. A mark the walk passed over (no position) ends its leg at an
// unknown time, unwitnessed, and the next leg starts at an unknown time.
struct CourseWalk {
  std::vector<Rounding> roundings;
  std::vector<WalkLeg> legs;
  std::size_t reached = 0;  // index of the next mark not rounded (marks passed over count as passed)
};

CourseWalk walkCourse(const FixColumns& fixes, std::span<const CourseMark> course,
                      const RoundingOptions& options = ROUNDING_DEFAULTS);

// A boat's distance from a mark at one fix, and where the mark was (markPositionAt; NaN where it has no position).
struct MarkNear {
  double dist = kNaN;
  geo::LatLon mark{kNaN, kNaN};
};

// The walk's distances, for a caller whose own scans of the same fixes measure them once for both. It must give
// markPositionAt at the fix's time and geo::distanceMeters from the fix to it, bit for bit.
class MarkDistanceSource {
 public:
  virtual ~MarkDistanceSource() = default;
  // Mark `mark` of the course walked at fix `i` of the fixes walked.
  virtual MarkNear at(std::size_t mark, std::size_t i) = 0;
};

CourseWalk walkCourse(const FixColumns& fixes, std::span<const CourseMark> course, const RoundingOptions& options,
                      MarkDistanceSource& near);

// The legs of a walk (see CourseWalk) whose roundings ended their legs at `ends` (one time per rounding, ms; the
// rounding's own time where `ends` is short), leg 1 starting at `legStart`.
std::vector<WalkLeg> walkLegs(std::span<const Rounding> roundings, std::span<const double> ends, std::size_t reached,
                              std::span<const CourseMark> course, std::optional<double> legStart);

}  // namespace selvane::course
