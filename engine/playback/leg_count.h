// The course engine's leg counting and naming over the build's tracks.
// Each boat counts once for every whole state 1..4 it reached (1.5 counts as 1, 3.5 as 3); a state counts as a leg
// when enough boats reached it (2 in a fleet of three or more, else 1). No state counted: four legs are assumed.
#pragma once

#include <string>
#include <vector>

#include "engine/playback/race_records.h"

namespace selvane::playback {

LegCountInfo countLegs(const std::vector<Track>& tracks);
// "Beat to Finish", "Run to Finish", "1st Upwind", "Run to Gate", ... for display leg `leg` of `lastLeg`.
std::string legName(int leg, int lastLeg, int sourceLeg);

}  // namespace selvane::playback
