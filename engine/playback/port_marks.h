// Which of the course's port-rounding marks is the top mark and which its offset.
//
// The fleet's rounding zone is the upper median of each boat's fix farthest from the fleet's position at the gun
// (left out: marks, committee boats, and every fix from the first "finishing" or "finished" row of a boat on), with a
// radius of 15% of its distance from that position. A lone mark at the zone takes as its offset the nearest device
// within the radius that the course does not name already; of two marks at the zone, the one from which the other lies
// towards the port exit (90° left of the approach) is the top mark. With fewer than three boats to measure, two marks
// are told apart by the side of the fleet's line they lie on, and a lone mark is the top mark. A mark the steps above
// leave unlabelled is restored from the event's role map, else labelled "Mark <sn>" with the role "unresolved".
// A mark position is the upper median of the mark's own fixes, else its fix nearest the gun.
#pragma once

#include <string>
#include <vector>

#include "engine/playback/build_context.h"
#include "engine/playback/schema_labels.h"

namespace selvane::playback::detail {

// Labels `portMarks` (device ids in schema order, each once) and logs how each was told.
void labelPortMarks(BuildContext& ctx, Labels& labels, const std::vector<std::string>& portMarks);

}  // namespace selvane::playback::detail
