// The speed-spike filter. A fix reached from the last kept fix faster than the fleet's spike threshold is a position
// spike and is dropped; the next fix is measured from the last kept one. The threshold is the larger of 25 kn and 3x
// the fleet's 99th-percentile segment speed (boats only, at least 1000 segments), so a fleet of foilers keeps its
// fixes while a slow fleet keeps exactly the floor's result. Speeds are haversine distances over time (knots); a fix
// at the same time as the last kept one is never a spike.
#pragma once

#include <vector>

#include "engine/playback/race_records.h"

namespace selvane::playback::detail {

struct SpikeScan {
  double thresholdKn = 0;
  // Per track, in the tracks' order: for each segment from fix i - 1 to fix i whether it is no faster than the
  // floor, and so no spike whatever the threshold. Empty for the tracks the threshold does not look at. The filter
  // reads these instead of measuring the same segment a second time.
  std::vector<std::vector<char>> slowSegment;
};

// The cosine of a latitude (degrees), as a walk along a track carries it from fix to fix.
double latitudeCos(double lat);

// The speed (knots) of the segment from fix a to fix b as the threshold measures it, given the cosines of their
// latitudes; NaN where b is not later than a.
double segmentKn(const Fixes& f, std::size_t a, std::size_t b, double cosA, double cosB);

// That speed with the segment's great-circle distance (metres, geo::distanceMetersCos) from the one haversine term
// both are measured from.
struct SegmentMeasure {
  double kn = 0;
  double metres = 0;
};
SegmentMeasure measureSegment(const Fixes& f, std::size_t a, std::size_t b, double cosA, double cosB);

// The fleet's spike threshold (knots) over the tracks that are neither marks nor committee boats. `measured`, where
// given, holds per track (in the tracks' order) its segments' speeds already measured by segmentKn (element i for
// the segment ending at fix i), or null where they are to be measured here.
SpikeScan scanSpikes(const std::vector<Track>& tracks, const std::vector<const std::vector<double>*>& measured = {});

// Drops the spikes of one track's fixes. A first fix too fast to reach its successor, where the successor and the fix
// after it agree, is a spike too (a tracker's fix before its lock). `slowSegment` is the track's flags from
// scanSpikes for these very fixes, or empty.
void removeSpikes(Fixes& f, double thresholdKn, const std::vector<char>& slowSegment = {});

}  // namespace selvane::playback::detail
