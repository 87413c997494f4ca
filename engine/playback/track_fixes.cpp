#include "engine/playback/track_fixes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/device_order.h"
#include "engine/playback/js_text.h"
#include "engine/playback/row_feed.h"
#include "engine/playback/telemetry_rows.h"
#include "engine/playback/track_identity.h"

namespace selvane::playback::detail {

namespace {

void warnOutOfRange(BuildContext& ctx, std::size_t outOfRange) {
  if (outOfRange > 0)
    ctx.warn("⚠️ " + std::to_string(outOfRange) + " position" + (outOfRange > 1 ? "s" : "") +
             " outside ±90° latitude or ±180° longitude dropped");
}

// The fixes in time order, fixes at one time keeping theirs.
void sortByTime(Fixes& f) {
  std::vector<std::size_t> idx(f.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return f.ts[a] < f.ts[b]; });
  Fixes sorted;
  sorted.reserve(idx.size());
  for (std::size_t i : idx)
    sorted.push(f.ts[i], f.lat[i], f.lon[i], f.cog[i], f.sog[i], f.heel[i], f.trim[i], f.status[i], f.stage[i]);
  f = std::move(sorted);
}

// The tracks from the rows, in one pass to open them and count their fixes and one to gather those. Stage codes are
// the rows' own (-1 for none).
void tracksOfRows(BuildContext& ctx, Labels& labels, std::size_t nDev, std::vector<Track>& tracks) {
  const auto& rows = ctx.in.rows;
  const TextColumn* stageCol = stageColumn(rows);
  std::vector<int> trackOf(nDev, -2);  // -2 not met yet, -1 no track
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
  warnOutOfRange(ctx, outOfRange);
  const auto stageAtRow = [&](std::size_t r) { return stageCol ? stageCol->codes[r] : -1; };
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
      pushFix(tracks[at].fixes, rows, r, stageAtRow(r));
    } else {
      unordered[at].push_back(r);
    }
  }
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    std::vector<std::size_t>& idx = unordered[k];
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return rows.ts.values[a] < rows.ts.values[b]; });
    for (std::size_t r : idx) pushFix(tracks[k].fixes, rows, r, stageAtRow(r));
  }
}

// The tracks from the fixes the feed gathered: each device met is opened in the order of its first row, as the pass
// down the rows opens them, and takes its gathered fixes.
void tracksOfFed(BuildContext& ctx, Labels& labels, FedDevices& fed, std::size_t nDev, std::vector<Track>& tracks) {
  const auto& rows = ctx.in.rows;
  std::vector<std::size_t> met;
  for (std::size_t c = 0; c < std::min(nDev, fed.devices.size()); ++c)
    if (fed.met[c]) met.push_back(c);
  std::sort(met.begin(), met.end(),
            [&](std::size_t a, std::size_t b) { return fed.devices[a].firstRow < fed.devices[b].firstRow; });
  std::size_t outOfRange = 0;
  for (std::size_t c : met) {
    FedDevice& d = fed.devices[c];
    Track t;
    const std::string sail = rows.sail_number.present ? trim(rows.sail_number.at(d.firstRow)) : std::string();
    if (!openTrack(ctx, labels, rows.sn.values[c], sail, ctx.devices[c], t)) continue;
    outOfRange += d.outOfRange;
    t.fixes = std::move(d.fixes);
    if (!d.inOrder) {
      sortByTime(t.fixes);
    } else {
      ctx.fed[t.id] = {std::move(d.segmentKn), std::move(d.cos), std::move(d.segmentM), d.latPrint, d.lonPrint};
    }
    tracks.push_back(std::move(t));
  }
  warnOutOfRange(ctx, outOfRange);
}

}  // namespace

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
  std::vector<Track> tracks;
  if (ctx.in.fed) {
    tracksOfFed(ctx, labels, *ctx.in.fed, nDev, tracks);
  } else {
    tracksOfRows(ctx, labels, nDev, tracks);
  }
  for (Track& t : tracks)
    for (int32_t& s : t.fixes.stage) s = s < 0 ? unknownCode : stageMap[static_cast<std::size_t>(s)];
  core::sortInTableOrder(tracks, [](const Track& t) -> const std::string& { return t.id; });
  out.tracks = std::move(tracks);
}

}  // namespace selvane::playback::detail
