// The one position lookup of a device at a time during a build: a position placed by hand first, then (for marks and
// committee boats, unless asked to ignore it) the frozen course position, then the device's fixes interpolated
// linearly by time and clamped to the first and last fix.
//
// The hand placements and frozen positions are the ones captured when the build began; the lookup keeps its own
// copies, so later changes to the state do not reach a build that is running.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/playback/race_records.h"

namespace selvane::playback {

// Hashes text and text views alike, so that a lookup by view makes no string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The fixes' position at ts, interpolated between the two fixes around it and clamped to the ends; nothing without
// fixes. The fixes must be in time order.
std::optional<Position> interpolateFixes(const Fixes& fixes, double ts);
// The same, trying first the fixes from `near` on (where a time shortly after the last one falls) and leaving there
// the pair it found. Where ts is strictly between two fixes, only that pair can hold it, so the answer is the one
// above; a time equal to a fix's is left to the search above, which settles which pair takes it.
std::optional<Position> interpolateFixes(const Fixes& fixes, double ts, std::size_t& near);

class PositionLookup {
 public:
  // Re-indexes the tracks by device id; call after tracks are added or reordered. The vector must outlive the lookup.
  void setTracks(const std::vector<Track>* tracks);
  void setOverrides(const std::vector<MarkPosOverride>& overrides);
  void setFrozen(const std::vector<FrozenPosition>& frozen);

  const Track* track(std::string_view id) const;
  // Position of the device at ts (ms); nothing when it has no placement, no frozen position and no fixes.
  std::optional<Position> at(std::string_view id, double ts, bool ignoreFrozen = false) const;

  // A device looked up once by its id, for a caller that asks where it was at many times: its placement by hand or
  // frozen position, else its track. Valid until the tracks are re-indexed.
  struct Device {
    const Track* track = nullptr;
    std::optional<Position> fixed;
  };
  Device device(std::string_view id, bool ignoreFrozen = false) const;
  std::optional<Position> at(const Device& device, double ts) const {
    if (device.fixed) return device.fixed;
    if (!device.track) return std::nullopt;
    const Fixes& f = device.track->fixes;
    std::size_t& near = near_[static_cast<std::size_t>(device.track - tracks_->data())];
    // Strictly between the pair the last lookup fell between (most lookups): that pair, as interpolateFixes finds it.
    const std::size_t n = f.size();
    if (n >= 3 && near + 1 < n && f.ts[near] < ts && ts < f.ts[near + 1] && ts > f.ts[0] && ts < f.ts[n - 1]) {
      const double t0 = f.ts[near], t1 = f.ts[near + 1];
      const double k = (ts - t0) / (t1 - t0);
      const double lat = f.lat[near] + k * (f.lat[near + 1] - f.lat[near]);
      const double lon = f.lon[near] + k * (f.lon[near + 1] - f.lon[near]);
      if (!std::isfinite(lat) || !std::isfinite(lon)) return Position{f.lat[near], f.lon[near]};
      return Position{lat, lon};
    }
    return interpolateFixes(f, ts, near);
  }

 private:
  const std::vector<Track>* tracks_ = nullptr;
  TextMap<std::size_t> byId_;
  TextMap<Position> overrides_;
  TextMap<Position> frozen_;
  // Per track, the pair of fixes the last lookup fell between: a build asks for times in order, mostly.
  mutable std::vector<std::size_t> near_;
  // The last ids looked up and their tracks: a build asks for the same few marks at every fix.
  static constexpr std::size_t kRecent = 8;
  mutable std::vector<std::pair<std::string, std::size_t>> recent_;
  mutable std::size_t recentNext_ = 0;
};

}  // namespace selvane::playback
