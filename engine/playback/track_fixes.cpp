#include "engine/playback/track_fixes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/device_order.h"
#include "engine/playback/js_text.h"
#include "engine/playback/telemetry_rows.h"
#include "engine/playback/track_identity.h"

namespace selvane::playback::detail {

void buildTrackFixes(BuildContext& ctx, Labels& labels) {
  const auto& rows = ctx.in.rows;
  auto& out = ctx.out;
  if (!rows.sn.present) return;
  // Stage texts: the rows' dictionary plus "Unknown" for empty or missing cells.
  const TextColumn* stageCol = stageColumn(rows);
  out.stages = stageCol ? stageCol->values : std::vector<std::string>{};
  const auto unknownCode = static_cast<int32_t>(out.stages.size());
  out.stages.push_back("Unknown");
  std::vector<int32_t> stageMap(out.stages.size() - 1);
  for (std::size_t i = 0; i + 1 < out.stages.size(); ++i)
    stageMap[i] = out.stages[i].empty() ? unknownCode : static_cast<int32_t>(i);

  const std::size_t nDev = rows.sn.values.size();
  std::vector<int> trackOf(nDev, -2);  // -2 not met yet, -1 no track
  std::vector<Track> tracks;
  // Each kept row's track (-1: none), and per track its rows counted and whether they come in time order.
  std::vector<int32_t> trackOfRow(rows.rows, -1);
  std::vector<std::size_t> rowCount;
  std::vector<double> lastTs;
  std::vector<char> inOrder;
  const bool positions = rows.ts.present && rows.latitude.present && rows.longitude.present;
  std::size_t outOfRange = 0;
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const int32_t code = rows.sn.codes[r];
    if (code < 0) continue;
    const auto c = static_cast<std::size_t>(code);
    if (trackOf[c] == -2) {
      Track t;
      const std::string sail = rows.sail_number.present ? trim(rows.sail_number.at(r)) : std::string();
      if (openTrack(ctx, labels, rows.sn.values[c], sail, ctx.devices[c], t)) {
        trackOf[c] = static_cast<int>(tracks.size());
        tracks.push_back(std::move(t));
        rowCount.push_back(0);
        lastTs.push_back(-kInf);
        inOrder.push_back(1);
      } else {
        trackOf[c] = -1;
      }
    }
    if (trackOf[c] < 0 || !positions) continue;
    const double lat = rows.latitude.values[r], lon = rows.longitude.values[r];
    const double ts = rows.ts.values[r];
    if (!validFix(ts, lat, lon)) {
      if (std::isfinite(lat) && std::isfinite(lon) && !inRange(lat, lon)) ++outOfRange;
      continue;
    }
    const auto k = static_cast<std::size_t>(trackOf[c]);
    trackOfRow[r] = trackOf[c];
    ++rowCount[k];
    if (ts < lastTs[k]) inOrder[k] = 0;
    lastTs[k] = ts;
  }
  if (outOfRange > 0)
    ctx.warn("⚠️ " + std::to_string(outOfRange) + " position" + (outOfRange > 1 ? "s" : "") +
             " outside ±90° latitude or ±180° longitude dropped");
  const auto push = [&](Fixes& f, std::size_t r) {
    const double heading = rows.heading.present ? rows.heading.values[r] : kNaN;
    double sog = rows.sog.present ? rows.sog.values[r] : kNaN;
    sog = std::isfinite(sog) ? std::max(0.0, sog) : 0;
    const double roll = rows.roll.present && std::isfinite(rows.roll.values[r]) ? rows.roll.values[r] : kNaN;
    const double pitch = rows.pitch.present && std::isfinite(rows.pitch.values[r]) ? rows.pitch.values[r] : kNaN;
    const double status = rows.status.present ? rows.status.values[r] : kNaN;
    const int32_t sc = stageCol ? stageCol->codes[r] : -1;
    f.push(rows.ts.values[r], rows.latitude.values[r], rows.longitude.values[r], std::isfinite(heading) ? heading : 0,
           sog, roll, pitch, status, sc < 0 ? unknownCode : stageMap[static_cast<std::size_t>(sc)]);
  };
  // Telemetry arrives in time order: its tracks take their fixes in one pass down the rows, each column read in
  // order. The rows of a track that does not are gathered in the same pass and sorted after, stable in time.
  std::vector<std::vector<std::size_t>> unordered(tracks.size());
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    tracks[k].fixes.reserve(rowCount[k]);
    if (!inOrder[k]) unordered[k].reserve(rowCount[k]);
  }
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const int32_t k = trackOfRow[r];
    if (k < 0) continue;
    const auto at = static_cast<std::size_t>(k);
    if (inOrder[at]) {
      push(tracks[at].fixes, r);
    } else {
      unordered[at].push_back(r);
    }
  }
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    std::vector<std::size_t>& idx = unordered[k];
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return rows.ts.values[a] < rows.ts.values[b]; });
    for (std::size_t r : idx) push(tracks[k].fixes, r);
  }
  core::sortInTableOrder(tracks, [](const Track& t) -> const std::string& { return t.id; });
  out.tracks = std::move(tracks);
}

}  // namespace selvane::playback::detail
