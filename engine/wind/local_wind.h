// Local and time-dependent wind, answered from a derived wind kept resident between calls.
//
// The race-level derived wind describes the whole course; these answer narrower questions every playback tick:
// the direction, speed and shift at a time (interpolated between the series steps, directions the short way round),
// the wind in one patch of water at one moment (the nearby tacks weighted by distance and time), whether a boat's
// course over ground is settled enough to compare with the wind, and a boat's true wind angle and tack.
//
// Directions in degrees [0, 360) where the wind blows FROM; times in ms since the epoch, seconds after the gun where
// named tSec. A missing value is NaN.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/wind/derivation.h"
#include "engine/wind/track.h"

namespace selvane::wind {

// What the per-tick questions need of a DerivedWind.
struct WindModel {
  double twd = kNaN;  // race mean
  struct Tack {
    double ts, lat, lon, twd;
    double cosTwd, sinTwd;  // of twd, worked out once
  };
  static Tack tack(double ts, double lat, double lon, double twd);
  std::vector<Tack> tacks;  // ascending ts
  struct Step {
    double tSec, twdTacks, twsKn;  // NaN where the step has no value
  };
  std::vector<Step> series;  // ascending tSec

  static WindModel from(const DerivedWind& dw);
};

struct LocalWindOptions {
  double distScaleM = 500;
  double timeScaleSec = 240;
  double minWeight = 2.5;
  double localWeight = 1.5;
  double localDistM = 900;
};
// Tacks further than this many scales from the point or the time never count.
inline constexpr double kLocalCutoffScales = 3;
// A tack weighing less than this is skipped.
inline constexpr double kMinTackWeight = 0.02;

struct LocalWind {
  double twd;         // 1 decimal
  double weight;      // 2 decimals
  int n;
  double medianDistM;  // upper median, whole metres
  double spreadDeg;    // circular standard deviation, 1 decimal
  bool local;
};
std::optional<LocalWind> localWindAt(const WindModel& m, double lat, double lon, double ts,
                                     const LocalWindOptions& opts = {});

double twdAt(const WindModel& m, double tSec);   // not rounded
double twsAt(const WindModel& m, double tSec);   // 1 decimal
double shiftAt(const WindModel& m, double tSec);  // 1 decimal

double twaFromCog(double cog, double twd);  // 1 decimal; positive: wind over the starboard side
// "starboard", "port", or empty when the angle is missing.
std::string_view tackFromTwa(double twa);

struct SettledOptions {
  double windowSec = 20;
  double maxTurnDeg = 12;
  int minPerHalf = 3;
};
struct SettledCourse {
  bool settled;
  double turnDeg;  // 1 decimal
  double cog;      // circular mean of the window's courses, not rounded
  int n;
};
// Compares the mean courses of the two halves of the window up to ts: the telemetry gives whole degrees that jitter,
// so a min-max spread would reject boats that sail straight.
std::optional<SettledCourse> courseSettled(const FixColumns& f, double ts, const SettledOptions& opts = {});

// Fixes further than this from the time give no course.
inline constexpr double kBoatCogWithinMs = 30000;

struct BoatWind {
  double twd, tws, cog, twa;
  std::string_view tack;  // empty: null
  double shift;
};
BoatWind boatWindAt(const WindModel& m, const FixColumns& f, double ts, double gunTs);

}  // namespace selvane::wind
