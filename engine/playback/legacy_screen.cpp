// Screening of positions saved before fleets were stored apart. A save read from the key without a division (or a
// course record adopted from the legacy course key) may hold another fleet's marks: each saved position must have
// been sailed near by this race's own boats, or it is dropped before anything in the build uses it (leg ladder, hand
// marks, course walk, frozen course and the rewritten course record).
#include <string>
#include <vector>

#include "engine/course/screens.h"
#include "engine/playback/build_context.h"
#include "engine/playback/js_text.h"

namespace selvane::playback::detail {

void screenLegacyPositions(BuildContext& ctx) {
  const auto& in = ctx.in;
  auto& out = ctx.out;
  out.screenedAwayKeys.clear();
  if (!in.overridesFromLegacyKey && !in.courseFromLegacyKey) return;

  // The course record's positions overlaid by the hand placements, as one map keyed like the page's objects.
  std::vector<course::SavedPosition> positions;
  auto put = [&](course::SavedPosition p) {
    for (auto& e : positions)
      if (e.key == p.key) {
        e = std::move(p);
        return;
      }
    positions.push_back(std::move(p));
  };
  if (in.courseRecord)
    for (const auto& p : in.courseRecord->positions) put({p.key, p.lat, p.lon, p.role});
  for (const auto& o : out.markPosOverrides) put({o.key, o.lat, o.lon, std::nullopt});

  std::vector<course::FixColumns> fleet;
  for (const auto& t : out.tracks) {
    if (t.isMark || t.isRC) continue;
    const auto& f = t.fixes;
    fleet.push_back({f.ts, f.lat, f.lon, f.cog, f.sog});
  }
  const course::PositionScreen verdict = course::screenPositions(positions, fleet);
  if (!verdict.checked) {
    ctx.log("ℹ️ Pre-fleet positions left as they are — " + verdict.why + ".");
    return;
  }
  if (verdict.dropped.empty()) {
    ctx.log("✅ Pre-fleet saved positions check out against this fleet — adopted.");
    return;
  }
  std::string items;
  for (const auto& d : verdict.dropped) {
    out.screenedAwayKeys.push_back(d.key);
    if (d.role && !d.role->empty()) out.screenedAwayKeys.push_back(*d.role);
    std::erase_if(out.markPosOverrides, [&](const MarkPosOverride& o) { return o.key == d.key; });
    if (!items.empty()) items += ", ";
    items += (d.role && !d.role->empty() ? *d.role : d.key) + " — nearest boat came " + jsNumber(d.approachM) + " m";
  }
  ctx.lookup.setOverrides(out.markPosOverrides);
  ctx.state("markPosOverrides");
  ctx.warn("🚫 " + std::to_string(verdict.dropped.size()) +
           " saved mark position(s) from before fleets were separated are not on this fleet's course, and were "
           "discarded: " +
           items + ". The test: " + verdict.why +
           ". Place them for this fleet and they will be remembered under its own key from now on.");
}

}  // namespace selvane::playback::detail
