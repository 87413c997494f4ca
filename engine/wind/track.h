// One device's fixes as columns, as the page hands them over: one array per field, in time order.
// A missing value is NaN (a course or speed the telemetry did not give).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/wind/numbers.h"

namespace selvane::wind {

struct FixColumns {
  std::vector<double> ts;   // ms since the epoch, ascending
  std::vector<double> lat;  // degrees
  std::vector<double> lon;  // degrees
  std::vector<double> sog;  // knots
  std::vector<double> cog;  // degrees

  size_t size() const { return ts.size(); }
  // Index of the first fix with ts >= t (size() when none).
  size_t lowerBound(double t) const;
  // Index of the first fix with ts > t (size() when none).
  size_t upperBound(double t) const;
};

// A leg window: when one leg started and ended for one boat (NaN when unknown).
struct LegSpan {
  double start = kNaN;
  double end = kNaN;
};

// What a course device is to the course's axis: a start line's end or the windward mark.
enum class CourseRole { kNone, kPinEnd, kCommitteeEnd, kWindwardMark };

// What the wind derivation reads of one track.
struct WindTrack {
  std::string sail;
  bool isMark = false;
  bool isRC = false;
  CourseRole courseRole = CourseRole::kNone;
  const FixColumns* fixes = nullptr;
  std::vector<LegSpan> legs = std::vector<LegSpan>(4);  // legs from 1 (index 0 is leg 1); at least four
};

}  // namespace selvane::wind
