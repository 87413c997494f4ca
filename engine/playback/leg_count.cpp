#include "engine/playback/leg_count.h"

#include <array>
#include <cmath>
#include <set>

namespace selvane::playback {

namespace {
std::string ordinal(int n) {
  if (n == 1) return "1st";
  if (n == 2) return "2nd";
  if (n == 3) return "3rd";
  return std::to_string(n) + "th";
}
std::string plural(int n) { return n == 1 ? "" : "s"; }
}  // namespace

LegCountInfo countLegs(const std::vector<Track>& tracks) {
  constexpr std::array<int, 4> kStates{1, 2, 3, 4};
  LegCountInfo info;
  std::array<int, 5> boats{};
  for (const auto& t : tracks) {
    if (t.isMark || t.isRC) continue;
    ++info.fleetSize;
    std::set<int> seen;
    for (double leg : t.fixes.leg) {
      const double whole = std::isnan(leg) ? 0 : std::floor(leg);
      if (whole >= 1 && whole <= 4) seen.insert(static_cast<int>(whole));
    }
    for (int s : seen) ++boats[static_cast<std::size_t>(s)];
  }
  info.need = info.fleetSize >= 3 ? 2 : 1;
  for (int s : kStates)
    if (boats[static_cast<std::size_t>(s)] >= info.need) {
      info.sourceLegs.push_back(s);
      info.boatsPerLeg.push_back(boats[static_cast<std::size_t>(s)]);
    }
  if (info.sourceLegs.empty()) {
    info.legs = 4;
    info.sourceLegs = {1, 2, 3, 4};
    info.boatsPerLeg = {0, 0, 0, 0};
    info.assumed = true;
    info.note = info.fleetSize == 0 ? "No boats with tracks, so the legs could not be worked out. Assuming four."
                                    : "No boat has reached leg 1, so the legs could not be worked out. Assuming four. "
                                      "Usually this means the race has not started yet.";
    return info;
  }
  info.legs = static_cast<int>(info.sourceLegs.size());
  std::string note = std::to_string(info.legs) + " leg" + plural(info.legs) + ", counted from the tracks. ";
  bool renumbered = false;
  std::string states;
  for (int k = 0; k < info.legs; ++k) {
    if (k) note += ", ";
    note += "leg " + std::to_string(k + 1) + " sailed by " + std::to_string(info.boatsPerLeg[static_cast<std::size_t>(k)]);
    if (info.sourceLegs[static_cast<std::size_t>(k)] != k + 1) renumbered = true;
    states += (k ? ", " : "") + std::to_string(info.sourceLegs[static_cast<std::size_t>(k)]);
  }
  note += " of " + std::to_string(info.fleetSize) + " boats. A leg counts when at least " + std::to_string(info.need) +
          " boat" + plural(info.need) + " reached it.";
  if (renumbered)
    note += " The engine's internal leg states for this course are " + states +
            " — it skips a state for every mark the course does not have, so state 4 simply means \"the last leg to "
            "the finish\". They are renumbered 1.." +
            std::to_string(info.legs) + " here.";
  info.note = note;
  return info;
}

std::string legName(int leg, int lastLeg, int sourceLeg) {
  const bool upwind = sourceLeg % 2 != 0;
  if (leg == lastLeg) return upwind ? "Beat to Finish" : "Run to Finish";
  return upwind ? ordinal((leg + 1) / 2) + " Upwind" : "Run to Gate";
}

}  // namespace selvane::playback
