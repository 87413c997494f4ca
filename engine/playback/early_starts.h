// Early starts from the trackers' own flags: a boat whose rows carry status 1 was over the line at the start. It is
// flagged until its last flagged fix and clear from the fix after it (never, when the last fix is flagged).
#pragma once

#include "engine/playback/race_records.h"

namespace selvane::playback::detail {

// Sets isOCS, ocsLastFlaggedTs (NaN when never flagged) and ocsClearTs (infinite when never clear) of a boat's track;
// marks and committee boats are left as they are.
void flagEarlyStarts(Track& t);

}  // namespace selvane::playback::detail
