#include "engine/playback/start_gun.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/app_constants.h"
#include "engine/core/start_sequence.h"
#include "engine/course/roles.h"
#include "engine/playback/js_text.h"
#include "engine/playback/telemetry_rows.h"

namespace selvane::playback::detail {

namespace {

// A race's recording is searched for the racing stage this long after begin when it has no end (six hours).
constexpr double kStageSearchMs = 21600000;
// Trackers stamp the racing stage on their first fix after the gun, so the fleet's first racing row trails the true
// gun by up to a fix interval: a transition this soon after the summary start is that start, not a later gun (a 1 Hz
// tracker that missed one fix; a restart or a postponement moves the gun by minutes).
constexpr double kStageLagMs = 2000;
// The fetch starts this long before the race's start (ms).
constexpr double kFetchWindowMs = constants::FETCH_WINDOW_MS;

}  // namespace

// The start of the last start sequence the fleet raced from (core::StartSequence), between `from` and `to`.
StageGun stageGun(const RowColumns& rows, double from, double to) {
  // Each stage text of the column's dictionary told once, not at every row.
  const TextColumn* col = stageColumn(rows);
  std::vector<core::TrackerStage> kinds;
  if (col)
    for (const auto& v : col->values) kinds.push_back(core::trackerStage(v));
  core::StartSequence sequence(rows.sn.values.size());
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const int32_t code = col ? col->codes[r] : -1;
    const core::TrackerStage stage = code < 0 ? core::TrackerStage::Other : kinds[static_cast<std::size_t>(code)];
    const double t = rows.ts.values[r];
    const int32_t device = rows.sn.present ? rows.sn.codes[r] : -1;
    sequence.add(t, device, stage, t >= from && t <= to);
  }
  return {sequence.gunTs().value_or(kNaN), sequence.recalled()};
}

void findTimesAndGun(BuildContext& ctx) {
  const auto& in = ctx.in;
  const auto& rows = in.rows;
  auto& out = ctx.out;
  const auto finite = [](double v) { return std::isfinite(v); };
  ctx.begin = finite(in.race.begin) ? in.race.begin : in.race.start;
  const double start = finite(in.race.start) ? in.race.start : ctx.begin;
  ctx.fetchStart = start - kFetchWindowMs;
  ctx.isVkx = in.deviceSession;

  if (rows.rows > 0 && rows.ts.present) {
    out.minTs = rows.ts.values.front();
    out.maxTs = rows.ts.values.back();
  }
  out.sessionWindow = in.sessionWindow;
  ctx.sessionInForce = in.sessionWindow.has_value();
  out.effStart = out.minTs;
  out.effEnd = out.maxTs;
  if (in.sessionWindow) {
    if (finite(in.sessionWindow->start))
      out.effStart = std::isnan(out.minTs) ? in.sessionWindow->start : std::max(out.minTs, in.sessionWindow->start);
    if (finite(in.sessionWindow->stop))
      out.effEnd = std::isnan(out.maxTs) ? in.sessionWindow->stop : std::min(out.maxTs, in.sessionWindow->stop);
  }
  ctx.state("sessionWindow");
  ctx.state("timeRange");

  double gun = finite(in.race.start) ? in.race.start : ctx.begin;
  std::string how = finite(in.race.start) ? "summary start" : "recording begin";
  if (hasStageColumn(rows) && rows.ts.present) {
    const double end = finite(in.race.end) ? in.race.end : ctx.begin + kStageSearchMs;
    const StageGun sg = stageGun(rows, ctx.begin, end);
    if (finite(sg.ts) && !(finite(in.race.start) && sg.ts > in.race.start && sg.ts - in.race.start <= kStageLagMs)) {
      gun = sg.ts;
      how = sg.recalled ? "race_stage transition after a general recall" : "race_stage transition";
    }
  }
  if (finite(gun)) {
    std::string line = "🔫 Gun for race " + in.race.raceNumberText + ": " + isoTime(gun) + " (" + how;
    if (finite(ctx.begin)) line += ", " + jsNumber(jsRound((gun - ctx.begin) / 1000)) + "s after recording began";
    ctx.log(line + ")");
  } else {
    ctx.warn("🔫 No start time for race " + in.race.raceNumberText +
             " — summary start is null and no race_stage transition was found. Start analysis is unavailable for "
             "this race.");
  }
  ctx.gun = gun;
  out.gunTs = gun;
  out.currentTs = course::playbackStartTs(gun, out.minTs, ctx.fetchStart);
  if (ctx.isVkx && ctx.sessionInForce) {
    ctx.gun = out.gunTs = out.currentTs = out.effStart;
  }
  ctx.state("raceInfo");
  out.markPosOverrides = in.markPosOverrides;
  ctx.lookup.setOverrides(in.markPosOverrides);
  ctx.lookup.setFrozen(in.frozenCoursePositions);
}

}  // namespace selvane::playback::detail
