/*
 * Picks the start boat and the pin from the tracks, measures between their positions at the gun
 * and compares the length with a limit that grows with the fleet. The verdict only goes to the
 * result and the log; OCS flags are counted, not changed.
 */
#include "engine/playback/start_line_check.h"

#include <algorithm>
#include <string>

#include "engine/core/app_constants.h"
#include "engine/core/geodesy.h"
#include "engine/playback/js_text.h"

namespace selvane::playback::detail {

namespace {
// A start line up to this long is always plausible, and it may be this long per competing boat (metres).
constexpr double kMinPlausibleLineM = constants::MIN_PLAUSIBLE_LINE_M;
// With 15 m per boat the 600 m floor decides up to 40 boats; 51 give 765 m.
constexpr double kMaxPlausibleLineFactor = constants::MAX_PLAUSIBLE_LINE_FACTOR;
}  // namespace

void checkStartLine(BuildContext& ctx) {
  const Track* rc = nullptr;
  const Track* pin = nullptr;
  int rcRank = 3;
  for (const auto& t : ctx.out.tracks) {
    const int rank = t.semanticRole == "rc" ? 0
                     : t.semanticRole == "coach" ? 1
                     : t.isRC || t.sailNum == "Race Committee" || t.sailNum == "Start Committee" ? 2
                                                                                                  : 3;
    // A lower rank replaces the boat found so far, and among equals the last track wins. Rank 3
    // means no start boat.
    if (rank < 3 && rank <= rcRank) {
      rc = &t;
      rcRank = rank;
    }
    if (isPinLike(t)) pin = &t;
  }
  if (!rc || !pin) return;
  const auto a = ctx.lookup.at(rc->id, ctx.gun), b = ctx.lookup.at(pin->id, ctx.gun);
  if (!a || !b) return;
  int n = 0, flagged = 0;
  for (const auto& t : ctx.out.tracks) {
    if (t.isMark) continue;
    ++n;
    if (t.isOCS) ++flagged;
  }
  const double length = geo::distanceMeters(a->lat, a->lon, b->lat, b->lon);
  const double plausible = std::max(kMinPlausibleLineM, n * kMaxPlausibleLineFactor);
  ctx.out.startLineLength = jsRound(length);
  ctx.out.maxPlausibleLine = plausible;
  ctx.state("courseWarnings");
  const std::string len = jsNumber(jsRound(length)), pl = jsNumber(plausible), boats = std::to_string(n);
  // Compares the unrounded length; only the stored and logged values are rounded.
  if (length > plausible) {
    ctx.warn("Start line " + len + "m exceeds plausible " + pl + "m for " + boats +
             " boats — check the line marks (official OCS flags kept).");
  } else {
    ctx.log("Start line " + len + "m plausible (≤ " + pl + "m for " + boats + " boats). Official DoroZuded OCS: " +
            std::to_string(flagged) + "/" + boats + " boats flagged.");
  }
}

}  // namespace selvane::playback::detail
