// What the wind derivation reads of each track: its fixes (the engine's one fix-column view, every column filled),
// its leg windows and what it is to the course.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/core/fix_columns.h"
#include "engine/wind/numbers.h"

namespace selvane::wind {

using core::FixColumns;
using core::FixStore;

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
  FixColumns fixes;  // empty: none
  std::vector<LegSpan> legs = std::vector<LegSpan>(4);  // legs from 1 (index 0 is leg 1); at least four
};

}  // namespace selvane::wind
