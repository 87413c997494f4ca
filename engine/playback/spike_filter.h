// The speed-spike filter. A fix reached from the last kept fix faster than the fleet's spike threshold is a position
// spike and is dropped; the next fix is measured from the last kept one. The threshold is the larger of 25 kn and 3x
// the fleet's 99th-percentile segment speed (boats only, at least 1000 segments), so a fleet of foilers keeps its
// fixes while a slow fleet keeps exactly the floor's result. Speeds are haversine distances over time (knots); a fix
// at the same time as the last kept one is never a spike.
#pragma once

#include <vector>

#include "engine/playback/race_records.h"

namespace selvane::playback::detail {

// The fleet's spike threshold (knots) over the tracks that are neither marks nor committee boats.
double spikeThresholdKn(const std::vector<Track>& tracks);

// Drops the spikes of one track's fixes. A first fix too fast to reach its successor, where the successor and the fix
// after it agree, is a spike too (a tracker's fix before its lock).
void removeSpikes(Fixes& f, double thresholdKn);

}  // namespace selvane::playback::detail
