// Counting the legs the fleet really sailed, from the leg states the leg tracker leaves on every fix, and naming them.
//
// Leg states are not display legs: a course without a leeward gate goes from state 1 straight to state 4. A state
// counts as a leg when enough boats reached it (two in a fleet of three or more, else one); the counted states, in
// order, become display legs 1..n.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace selvane::course {

// The whole-numbered leg states that can count as a leg. A fix counts by the whole part of its state (1.5 as 1, 3.5
// as 3); 0 (before the start) and 5 (finished) never count.
inline constexpr std::array<int, 4> LEG_STATES{1, 2, 3, 4};

// One device of the race as the leg count sees it.
struct LegTrack {
  bool isMark = false;
  bool isRC = false;
  bool hasWaypoints = true;       // false: the device has no list of fixes at all
  std::span<const double> leg;    // leg state of each fix; NaN = missing (counts as 0)
};

struct LegCount {
  int legs = 0;                   // number of display legs
  std::vector<int> sourceLegs;    // the leg state behind each display leg, ascending
  int fleetSize = 0;              // competitor tracks looked at
  int need = 1;                   // boats that must have reached a state for it to count
  std::vector<int> boatsPerLeg;   // boats that reached each entry of sourceLegs
  bool assumed = false;           // no state counted and four legs are assumed
  std::string note;               // explanation for the reader
};

// 2 for a fleet of 3 or more boats, else 1.
int boatsNeededForLeg(int fleetSize);
// Counts over the competitors (neither mark nor committee boat, with a list of fixes).
LegCount countLegs(std::span<const LegTrack> tracks);

// "1st", "2nd", "3rd"; any other n gives n followed by "th".
std::string ordinal(int n);
// "Beat to Finish" / "Run to Finish" for the boat's last leg, else "{ordinal} Upwind" (counted from the display leg)
// or "Run to Gate". The leg is upwind when its source leg state is odd; the source defaults to the display leg.
std::string legName(int displayLeg, int lastLeg, std::optional<double> sourceLeg = std::nullopt);
// Leg state at list position i (from 0) -> display leg i + 1.
std::map<double, int> legIndexByState(std::span<const double> states);
std::map<double, int> legIndexByState(std::span<const int> states);

// A table with the keys 1..legs: each value is f(leg) when f is callable, else the value itself.
template <typename V>
auto perLegTable(int legs, const V& value) {
  if constexpr (std::is_invocable_v<const V&, int>) {
    std::map<int, std::decay_t<std::invoke_result_t<const V&, int>>> table;
    for (int leg = 1; leg <= legs; ++leg) table.emplace(leg, value(leg));
    return table;
  } else {
    std::map<int, V> table;
    for (int leg = 1; leg <= legs; ++leg) table.emplace(leg, value);
    return table;
  }
}

}  // namespace selvane::course
