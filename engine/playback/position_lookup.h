// The one position lookup of a device at a time during a build: a position placed by hand first, then (for marks and
// committee boats, unless asked to ignore it) the frozen course position, then the device's fixes interpolated
// linearly by time and clamped to the first and last fix.
//
// The hand placements and frozen positions are the ones captured when the build began; the lookup keeps its own
// copies, so later changes to the state do not reach a build that is running.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/playback/race_records.h"

namespace selvane::playback {

class PositionLookup {
 public:
  // Re-indexes the tracks by device id; call after tracks are added or reordered. The vector must outlive the lookup.
  void setTracks(const std::vector<Track>* tracks);
  void setOverrides(const std::vector<MarkPosOverride>& overrides);
  void setFrozen(const std::vector<FrozenPosition>& frozen);

  const Track* track(std::string_view id) const;
  // Position of the device at ts (ms); nothing when it has no placement, no frozen position and no fixes.
  std::optional<Position> at(std::string_view id, double ts, bool ignoreFrozen = false) const;

 private:
  const std::vector<Track>* tracks_ = nullptr;
  std::unordered_map<std::string, std::size_t> byId_;
  std::unordered_map<std::string, Position> overrides_;
  std::unordered_map<std::string, Position> frozen_;
};

// The fixes' position at ts, interpolated between the two fixes around it and clamped to the ends; nothing without
// fixes. The fixes must be in time order.
std::optional<Position> interpolateFixes(const Fixes& fixes, double ts);

}  // namespace selvane::playback
