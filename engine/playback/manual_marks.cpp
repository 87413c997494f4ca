// Marks dropped by hand on the map (placements under "manual_" keys) as tracks: two fixes at the placed position, at
// the telemetry's first and last times. The role comes from the placement, else from its key ("manual_top2" is
// "top2", an unknown key is "mark"). A placement on a device that has a track moves that track instead.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "engine/playback/build_context.h"
#include "engine/playback/js_text.h"

namespace selvane::playback::detail {

namespace {

// The far end time of a hand-placed mark without a telemetry range.
constexpr double kFarFutureMs = 9999999999999;

std::string roleFromManualKey(const std::string& key) {
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {"offset2", "offset2"}, {"top2", "top2"},       {"offset", "offset"}, {"top", "top"},
      {"left", "left_gate"},  {"right", "right_gate"}, {"coach", "coach"},   {"rc", "rc"},
      {"finish_a", "finish_a"}, {"finish_b", "finish_b"}, {"pin", "pin"}};
  for (const auto& [part, role] : kRules)
    if (contains(key, part)) return std::string(role);
  return "mark";
}

}  // namespace

void placeManualMarks(BuildContext& ctx) {
  auto& tracks = ctx.out.tracks;
  for (const auto& o : ctx.out.markPosOverrides) {
    if (o.key.rfind("manual_", 0) != 0) continue;
    // A placement without a finite position cannot become fixes: a track never holds a non-finite fix.
    if (!std::isfinite(o.lat) || !std::isfinite(o.lon)) continue;
    const std::string role = o.semanticRole && !o.semanticRole->empty() ? *o.semanticRole : roleFromManualKey(o.key);
    const std::string label = o.label && !o.label->empty() ? *o.label
                              : role == "offset"           ? "Offset Mark"
                                                           : "Mark " + o.key;
    const double t0 = std::isfinite(ctx.out.minTs) && ctx.out.minTs != 0 ? ctx.out.minTs : 0;
    const double t1 = std::isfinite(ctx.out.maxTs) && ctx.out.maxTs != 0 ? ctx.out.maxTs : kFarFutureMs;
    auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.id == o.key; });
    if (it != tracks.end()) {
      it->sailNum = label;
      it->semanticRole = role;
      if (it->fixes.size() == 0) {
        it->fixes.push(t0, o.lat, o.lon, kNaN, kNaN, kNaN, kNaN, kNaN, -1);
        it->fixes.push(t1, o.lat, o.lon, kNaN, kNaN, kNaN, kNaN, kNaN, -1);
        it->positionsOnly = true;
      } else {
        std::fill(it->fixes.lat.begin(), it->fixes.lat.end(), o.lat);
        std::fill(it->fixes.lon.begin(), it->fixes.lon.end(), o.lon);
      }
      continue;
    }
    Track t;
    t.id = o.key;
    t.sailNum = label;
    t.color = "#eab308";
    t.isMark = true;
    t.semanticRole = role;
    t.markSource = "manual";
    t.positionsOnly = true;
    t.fixes.push(t0, o.lat, o.lon, kNaN, kNaN, kNaN, kNaN, kNaN, -1);
    t.fixes.push(t1, o.lat, o.lon, kNaN, kNaN, kNaN, kNaN, kNaN, -1);
    tracks.push_back(std::move(t));
  }
}

}  // namespace selvane::playback::detail
