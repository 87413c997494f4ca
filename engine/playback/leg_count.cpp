/*
 * Adapts the build's tracks to the course engine's leg counter and repacks its answer as a
 * LegCountInfo.
 */
#include "engine/playback/leg_count.h"

#include "engine/course/legs.h"

namespace selvane::playback {

LegCountInfo countLegs(const std::vector<Track>& tracks) {
  std::vector<course::LegTrack> legTracks;
  legTracks.reserve(tracks.size());
  for (const auto& t : tracks) legTracks.push_back({t.isMark, t.isRC, true, t.fixes.leg});
  const course::LegCount c = course::countLegs(legTracks);
  // Filled by position, so the order here must match the order of LegCountInfo's fields.
  return {c.legs, c.sourceLegs, c.fleetSize, c.need, c.boatsPerLeg, c.assumed, c.note};
}

std::string legName(int leg, int lastLeg, int sourceLeg) { return course::legName(leg, lastLeg, sourceLeg); }

}  // namespace selvane::playback
