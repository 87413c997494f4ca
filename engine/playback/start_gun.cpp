#include "engine/playback/start_gun.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/app_constants.h"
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

// What the gun search tells apart among the stages.
enum class StageKind : std::uint8_t { Other, Racing, Starting, Finishing };

StageKind kindOf(const std::string& stage) {
  if (stage == "racing" || stage == "in_progress") return StageKind::Racing;
  if (stage == "starting") return StageKind::Starting;
  if (stage == "finishing" || stage == "finished") return StageKind::Finishing;
  return StageKind::Other;
}

}  // namespace

// The first sequence starts at the first racing row that follows a row of another stage. A general recall sends the
// trackers back to "starting": once at least half of the devices that raced in a sequence are back at "starting"
// before any of them finished, a new sequence opens, and it starts at the first racing row of a device that went
// back. A single tracker that flickers back to "starting" opens none.
StageGun stageGun(const RowColumns& rows, double from, double to) {
  enum : std::uint8_t { kNotYet, kRaced, kBack };
  // Each stage text of the column's dictionary told once, not at every row.
  const TextColumn* col = stageColumn(rows);
  std::vector<StageKind> kinds;
  if (col)
    for (const auto& v : col->values) kinds.push_back(kindOf(v));
  const auto kindAt = [&](std::size_t r) {
    const int32_t code = col ? col->codes[r] : -1;
    return code < 0 ? StageKind::Other : kinds[static_cast<std::size_t>(code)];
  };
  std::vector<std::uint8_t> seen(rows.sn.values.size(), kNotYet);
  std::size_t raced = 0, back = 0;
  bool finished = false, open = false;
  StageGun out;
  bool prevRacing = false;
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const StageKind stage = kindAt(r);
    const bool racing = stage == StageKind::Racing;
    const bool afterRacing = prevRacing;
    prevRacing = racing;
    const double t = rows.ts.values[r];
    if (!(t >= from && t <= to)) continue;
    const int32_t code = rows.sn.present ? rows.sn.codes[r] : -1;
    std::uint8_t none = kNotYet;
    std::uint8_t& dev = code >= 0 ? seen[static_cast<std::size_t>(code)] : none;
    if (std::isnan(out.ts)) {
      if (!racing || afterRacing) continue;
      out.ts = t;
    } else if (open) {
      // Trackers go on coming back after the sequence opened: any of them may race first.
      if (!racing || dev != kBack) {
        if (stage == StageKind::Starting && dev == kRaced) dev = kBack;
        continue;
      }
      out = {t, true};
      open = false;
      std::fill(seen.begin(), seen.end(), kNotYet);
      raced = back = 0;
      finished = false;
    }
    if (racing) {
      if (dev == kNotYet) {
        dev = kRaced;
        ++raced;
      }
    } else if (stage == StageKind::Finishing) {
      finished = true;
    } else if (stage == StageKind::Starting && dev == kRaced && !finished) {
      dev = kBack;
      if (2 * ++back >= raced) open = true;
    }
  }
  return out;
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
