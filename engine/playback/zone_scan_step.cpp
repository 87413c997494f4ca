// The fleet's own rounding zones, for the console: where the boats turned, in what order, and which mark devices the
// fleet never rounded (repeaters, coach boats, another fleet's marks). The scan is handed back as it is; nothing else
// in the build uses it.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/course/zones.h"
#include "engine/playback/build_context.h"
#include "engine/playback/js_text.h"

namespace selvane::playback::detail {

// Cuts each competitor's fixes to its time of racing, stores the zones scanned from them in
// out.roundingZones, and logs what was found. The log then compares the marks with those zones to
// name the ones the fleet did not round. Tracks must already have their fixes in time order, their
// flags and their finish times, and out.tracks must not change while this runs, because the scan
// input and the mark list point into it.
void scanZones(BuildContext& ctx) {
  auto& out = ctx.out;
  // The last finish of any competitor, which closes the window of boats without a finish of their
  // own. It stays NaN when nobody finished, and those boats are then read to their last fix.
  double latestEnd = kNaN;
  for (const auto& t : out.tracks) {
    if (t.isMark || t.isRC) continue;
    const double end = std::isfinite(t.finishTs) ? t.finishTs : t.finishedTs;
    if (std::isfinite(end) && (std::isnan(latestEnd) || end > latestEnd)) latestEnd = end;
  }
  std::vector<course::FixColumns> fleet;
  for (const auto& t : out.tracks) {
    if (t.isMark || t.isRC) continue;
    const auto& f = t.fixes;
    double end = std::isfinite(t.finishTs) ? t.finishTs : std::isfinite(t.finishedTs) ? t.finishedTs : latestEnd;
    // Both ends are included: lower_bound keeps a fix exactly at the gun and the upper_bound below
    // keeps one exactly at the finish.
    const auto from = static_cast<std::size_t>(std::lower_bound(f.ts.begin(), f.ts.end(), ctx.gun) - f.ts.begin());
    const auto to = std::isfinite(end)
                        ? static_cast<std::size_t>(std::upper_bound(f.ts.begin(), f.ts.end(), end) - f.ts.begin())
                        : f.size();
    const std::size_t a = std::isnan(ctx.gun) ? 0 : from;
    // A finish before the gun puts `to` below `a`; the unsigned difference would wrap, so the boat
    // gets empty columns instead.
    const std::size_t n = to > a ? to - a : 0;
    fleet.push_back({std::span<const double>(f.ts).subspan(a, n), std::span<const double>(f.lat).subspan(a, n),
                     std::span<const double>(f.lon).subspan(a, n), std::span<const double>(f.cog).subspan(a, n),
                     std::span<const double>(f.sog).subspan(a, n)});
  }
  out.roundingZones = course::scanRoundingZones(fleet);
  const course::RoundingZoneScan& scan = *out.roundingZones;
  // The scan is already stored, so returning here skips just the log lines.
  if (scan.zones.empty() || !scan.visits) return;
  const auto& visits = *scan.visits;
  ctx.log("🎯 The fleet turned in " + std::to_string(scan.zones.size()) + " place(s), " +
          std::to_string(visits.size()) + " rounding(s) in all — from " + std::to_string(scan.fleetSize) +
          " boats' own tracks, nothing from the API. " + std::to_string(scan.rejected.size()) +
          " looser cluster(s) rejected as tacks.");
  std::string order;
  for (const auto& v : visits) {
    if (!order.empty()) order += "  →  ";
    // Times are in milliseconds, so a visit 90000 after the gun reads +1.5 min.
    order += std::to_string(v.order) + ". zone " + std::to_string(v.zoneId) + " at +" +
             jsFixed((v.ts - ctx.gun) / 60000, 1) + " min (" + std::to_string(v.boats) + " boats, " +
             jsNumber(v.medianTurnDeg) + "°)";
  }
  ctx.log("🎯 Order sailed: " + order);
  std::vector<std::optional<course::MarkDevice>> devices;
  std::vector<const Track*> which;
  for (const auto& t : out.tracks) {
    if (!t.isMark && !t.isRC) continue;
    const std::string& r = t.semanticRole;
    // Ends of the start and finish lines and committee boats are left out, as they are not marks
    // to round. A mark with an empty role stays in.
    if (r == "competitor" || r == "pin" || r == "rc" || r == "finish_a" || r == "finish_b") continue;
    const auto p = ctx.lookup.at(t.id, ctx.gun, true);
    // A mark without a position at the gun still gets an entry, with NaN coordinates, so that
    // devices and which keep the same indexes.
    devices.push_back(course::MarkDevice{t.id, p ? p->lat : kNaN, p ? p->lon : kNaN});
    which.push_back(&t);
  }
  const auto matches = course::matchMarksToZones(devices, scan.zones, scan.radiusM);
  std::string never;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (matches[i].rounded) continue;
    if (!never.empty()) never += ", ";
    // which[i] belongs to matches[i] only while the matches come back one per device in the same
    // order. An entry reads like "sn 12 (repeater, 85 m)", without the distance when there is
    // none.
    never += "sn " + matches[i].sn + " (" + (which[i]->semanticRole.empty() ? "mark" : which[i]->semanticRole) +
             (matches[i].distM ? ", " + jsNumber(*matches[i].distM) + " m" : "") + ")";
  }
  if (!never.empty()) ctx.log("🎯 Never rounded by the fleet — repeater, coach boat or another fleet's mark: " + never);
}

}  // namespace selvane::playback::detail
