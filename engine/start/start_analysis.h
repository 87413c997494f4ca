// How every competitor started: where it was at the gun, how far from the line and on which side, when it crossed,
// whether it was over early, and which end of the line was favoured.
//
// The signed distance of a position from the line is the cross-track distance against the line from the pin end to
// the committee end (pin first): positive on the pre-start side, negative over the line. The position at the gun is
// taken between the fixes around it. A boat whose nearest fix lies within kNearestFixWithinMs of the gun is in the
// table; without a fix within kGunFixWithinMs its side comes from the fixes either side of the gap, and its distance,
// speed, course and distances to the ends are unknown. A crossing is a pair of consecutive fixes going from >= 0 to < 0;
// its time is interpolated between them. Boats are ranked: crossed after the gun (earliest first), then over at the
// gun but found crossing before it (latest crossing first), then boats with no crossing, each class keeping the
// track order on ties.
//
// Times in ms since the epoch, distances in metres, speeds in knots, directions in degrees. A missing value is NaN.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/geodesy.h"
#include "engine/wind/track.h"

namespace selvane::start {

// The nearest fix must lie within this of the gun.
inline constexpr double kNearestFixWithinMs = 30000;
// The figures at the gun come from fixes at most this far from it (ms); further off they are unknown.
inline constexpr double kGunFixWithinMs = 5000;
// The nearest-fix walk stops after the first fix later than this after the gun.
inline constexpr double kNearestWalkStopMs = 60000;
// Crossing searches reach this far from the gun.
inline constexpr double kCrossingReachMs = 300000;
// A line must be longer than this to have a bias (metres).
inline constexpr double kMinBiasLineM = 1;
// Below this gain (metres) the line is square.
inline constexpr double kSquareGainM = 5;

struct StartTrack {
  wind::FixColumns fixes;
  bool isMark = false;
  bool isRC = false;
  bool isOCS = false;
  double ocsClearTs = wind::kNaN;  // first fix after the last early-start flag; +inf or NaN when none
};

struct StartLine {
  geo::LatLon rc;
  geo::LatLon pin;
};

// One competitor's start, in start-rank order.
struct StartFacts {
  size_t track = 0;                 // index into the tracks given
  double secondsToLine = wind::kNaN;  // 2 decimals; NaN: no crossing found
  double dtlAtGun = wind::kNaN;     // 1 decimal; NaN: no fix close enough to the gun
  bool isOver = false;              // the unrounded distance is below 0
  double sogAtGun = wind::kNaN;     // 2 decimals
  double cogAtGun = wind::kNaN;     // whole degrees
  double metresFromPin = wind::kNaN;  // whole metres
  double metresFromRc = wind::kNaN;
  bool pinFavoured = false;         // strictly nearer the pin end
  double ocsClearedAfterSec = wind::kNaN;  // 1 decimal
  int startClass = 2;               // 0 crossed and not over, 1 over with a crossing, 2 no crossing
  int startRank = 0;                // from 1
};

double signedDistanceToLine(geo::LatLon p, const StartLine& line);

std::vector<StartFacts> analyseStart(std::span<const StartTrack> tracks, double gunTs, const StartLine& line);

struct LineBias {
  double lengthMeters;    // whole
  double windAxisDeg;     // 1 decimal
  double lineBearingDeg;  // 1 decimal
  double biasDeg;         // 1 decimal, 0-90
  std::string_view favouredEnd;  // "committee", "pin" or "square"
  double gainMeters;      // whole
};
inline constexpr std::string_view kLineBiasMethod =
    "geometric \u2014 wind axis taken as the bearing from the line midpoint to the windward mark";

// nullopt when the windward mark is missing or the line is 1 m or shorter.
std::optional<LineBias> lineBias(const StartLine& line, const std::optional<geo::LatLon>& windwardMark);

}  // namespace selvane::start
