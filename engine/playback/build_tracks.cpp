// Rows to tracks: the gun, the devices, their labels from the course schema and the overrides, one track per device,
// the speed-spike filter, early starts, the start-line check and the marks placed by hand.
#include "engine/playback/build_context.h"
#include "engine/playback/device_scan.h"
#include "engine/playback/early_starts.h"
#include "engine/playback/schema_labels.h"
#include "engine/playback/spike_filter.h"
#include "engine/playback/start_gun.h"
#include "engine/playback/start_line_check.h"
#include "engine/playback/track_fixes.h"

namespace selvane::playback::detail {

void buildTracks(BuildContext& ctx) {
  findTimesAndGun(ctx);
  scanDevices(ctx);
  Labels labels;
  labelFromSchema(ctx, labels);
  applyMarkOverrides(ctx, labels);
  buildTrackFixes(ctx, labels);
  std::vector<const std::vector<double>*> measured;
  for (const Track& t : ctx.out.tracks) {
    const auto it = ctx.fed.find(t.id);
    measured.push_back(it == ctx.fed.end() ? nullptr : &it->second.segmentKn);
  }
  const SpikeScan spikes = scanSpikes(ctx.out.tracks, measured);
  // The speeds served the spike scan only.
  for (auto& [id, m] : ctx.fed) std::vector<double>().swap(m.segmentKn);
  for (std::size_t k = 0; k < ctx.out.tracks.size(); ++k) {
    Track& t = ctx.out.tracks[k];
    removeSpikes(t.fixes, spikes.thresholdKn, spikes.slowSegment[k]);
    flagEarlyStarts(t);
  }
  screenLegacyPositions(ctx);
  ctx.lookup.setTracks(&ctx.out.tracks);
  checkStartLine(ctx);
  placeManualMarks(ctx);
  ctx.lookup.setTracks(&ctx.out.tracks);
}

}  // namespace selvane::playback::detail
