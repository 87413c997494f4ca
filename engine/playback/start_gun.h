// The race's times and its start gun.
//
// The gun is the summary's start, or, where the rows carry race stages, the first racing row after a row of another
// stage, unless that row trails the summary's start by no more than a fix interval (the trackers stamp the racing
// stage on their first fix after the gun). After a general recall the gun is the start the fleet then raced from.
// Without either, the gun is the recording's begin; without that too there is none (NaN) and the build warns.
#pragma once

#include "engine/playback/build_context.h"

namespace selvane::playback::detail {

struct StageGun {
  double ts = kNaN;  // the start of the last sequence the fleet raced from (ms); NaN when none
  bool recalled = false;
};

// The start of the last start sequence the fleet raced from among the rows timed between `from` and `to` (ms).
StageGun stageGun(const RowColumns& rows, double from, double to);

// Sets the build's time range, session window, fetch start, gun and playhead, and hands the saved positions to the
// lookup.
void findTimesAndGun(BuildContext& ctx);

}  // namespace selvane::playback::detail
