/*
 * Turns away input without rows, else runs the build's stages in order on one context made from
 * the input and the result.
 */
#include "engine/playback/race_build.h"

#include "engine/playback/build_context.h"

namespace selvane::playback {

RaceBuildResult buildRace(const RaceBuildInput& input) {
  RaceBuildResult out;
  if (input.rows.rows == 0) {
    out.ok = false;
    out.error = "No telemetry data found for this race.";
    return out;
  }
  detail::BuildContext ctx(input, out);
  detail::buildTracks(ctx);
  detail::trackLegs(ctx);
  detail::raceResults(ctx);
  detail::frozenCourse(ctx);
  // Pushed last, so it follows any effects the stages add.
  out.effects.push_back({EffectKind::TracksReady, {}, {}, {}, {}});
  return out;
}

}  // namespace selvane::playback
