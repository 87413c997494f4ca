/*
 * Works out how many legs a race has from the leg states recorded in the boats' tracks, and names
 * those legs for display. The states that enough boats reached are kept in LEG_STATES order, and a
 * state's position in that list, counted from 1, is its display number. The lookup maps turn such
 * a list back into state-to-number form, while naming a leg takes the display number and, when
 * known, the state behind it.
 */
#include "engine/course/legs.h"

#include <cmath>

namespace selvane::course {
namespace {

std::string plural(int n) { return n == 1 ? "" : "s"; }

}  // namespace

// An empty fleet still needs one boat, so no state can qualify and countLegs falls back to four
// legs.
int boatsNeededForLeg(int fleetSize) { return fleetSize >= 3 ? 2 : 1; }

LegCount countLegs(std::span<const LegTrack> tracks) {
  LegCount c;
  std::array<int, LEG_STATES.size()> boats{};
  for (const auto& t : tracks) {
    if (t.isMark || t.isRC || !t.hasWaypoints) continue;
    ++c.fleetSize;
    // Flags per boat, so a state counts once for a boat however many samples carry it.
    std::array<bool, LEG_STATES.size()> reached{};
    for (double leg : t.leg) {
      // A fractional value counts as the state it lies in, 2.7 as 2; NaN is read as 0.
      const double whole = std::floor(std::isnan(leg) ? 0.0 : leg);
      for (std::size_t k = 0; k < LEG_STATES.size(); ++k) {
        if (whole == LEG_STATES[k]) reached[k] = true;
      }
    }
    for (std::size_t k = 0; k < LEG_STATES.size(); ++k) boats[k] += reached[k] ? 1 : 0;
  }
  c.need = boatsNeededForLeg(c.fleetSize);
  for (std::size_t k = 0; k < LEG_STATES.size(); ++k) {
    if (boats[k] >= c.need) {
      c.sourceLegs.push_back(LEG_STATES[k]);
      c.boatsPerLeg.push_back(boats[k]);
    }
  }

  if (c.sourceLegs.empty()) {
    c.legs = 4;
    c.sourceLegs = {1, 2, 3, 4};
    c.boatsPerLeg = {0, 0, 0, 0};
    c.assumed = true;
    c.note = c.fleetSize == 0 ? "No boats with tracks, so the legs could not be worked out. Assuming four."
                              : "No boat has reached leg 1, so the legs could not be worked out. Assuming four. "
                                "Usually this means the race has not started yet.";
    return c;
  }

  c.legs = static_cast<int>(c.sourceLegs.size());
  std::string note = std::to_string(c.legs) + " leg" + plural(c.legs) + ", counted from the tracks. ";
  bool renumbered = false;
  std::string states;
  for (int k = 0; k < c.legs; ++k) {
    if (k > 0) {
      note += ", ";
      states += ", ";
    }
    note += "leg " + std::to_string(k + 1) + " sailed by " + std::to_string(c.boatsPerLeg[k]);
    states += std::to_string(c.sourceLegs[k]);
    // States 1, 2, 4 become legs 1, 2, 3: the last differs from its position, so the note explains
    // the renumbering.
    if (c.sourceLegs[k] != k + 1) renumbered = true;
  }
  note += " of " + std::to_string(c.fleetSize) + " boats. A leg counts when at least " + std::to_string(c.need) +
          " boat" + plural(c.need) + " reached it.";
  if (renumbered) {
    note += " The engine's internal leg states for this course are " + states +
            " — it skips a state for every mark the course does not have, so state 4 simply means \"the last leg to "
            "the finish\". They are renumbered 1.." +
            std::to_string(c.legs) + " here.";
  }
  c.note = std::move(note);
  return c;
}

std::string ordinal(int n) {
  if (n == 1) return "1st";
  if (n == 2) return "2nd";
  if (n == 3) return "3rd";
  return std::to_string(n) + "th";
}

std::string legName(int displayLeg, int lastLeg, std::optional<double> sourceLeg) {
  const double source = sourceLeg ? *sourceLeg : displayLeg;
  // Direction follows the parity of the state, not of the display number: leg 3 with state 4 is a
  // run.
  const bool upwind = std::fmod(source, 2.0) == 1.0;
  if (displayLeg == lastLeg) return upwind ? "Beat to Finish" : "Run to Finish";
  if (upwind) return ordinal((displayLeg + 1) / 2) + " Upwind";
  return "Run to Gate";
}

// Keys match exactly, and a repeated state keeps its last position.
std::map<double, int> legIndexByState(std::span<const double> states) {
  std::map<double, int> out;
  for (std::size_t i = 0; i < states.size(); ++i) out[states[i]] = static_cast<int>(i + 1);
  return out;
}

std::map<double, int> legIndexByState(std::span<const int> states) {
  std::map<double, int> out;
  for (std::size_t i = 0; i < states.size(); ++i) out[states[i]] = static_cast<int>(i + 1);
  return out;
}

}  // namespace selvane::course
