/*
 * Finds where a device is at a given time. An id is first resolved to its track and to a fixed
 * position that overrules the track, if there is one; otherwise the position comes from
 * interpolating between the fixes either side of the time. The setters replace the lookup tables
 * that this resolving reads, and must be called again when their source changes. Interpolation has
 * a plain binary search and a variant that starts from the caller's last index, written to choose
 * the same pair of fixes.
 */
#include "engine/playback/position_lookup.h"

#include <algorithm>
#include <cmath>

namespace selvane::playback {

namespace {
bool finitePos(double lat, double lon) { return std::isfinite(lat) && std::isfinite(lon); }
double orZero(double v) { return std::isnan(v) ? 0 : v; }
}  // namespace

// Keeps the pointer and indexes into the vector, so it must outlive its use here and be set again
// after tracks are added or reordered. Of tracks sharing an id, the first is found.
void PositionLookup::setTracks(const std::vector<Track>* tracks) {
  tracks_ = tracks;
  byId_.clear();
  near_.assign(tracks ? tracks->size() : 0, 0);
  recent_.clear();
  if (!tracks) return;
  for (std::size_t i = 0; i < tracks->size(); ++i) byId_.emplace((*tracks)[i].id, i);
}

// An entry without finite coordinates is dropped, so its device falls through to the next source.
void PositionLookup::setOverrides(const std::vector<MarkPosOverride>& overrides) {
  overrides_.clear();
  for (const auto& o : overrides)
    if (finitePos(o.lat, o.lon)) overrides_.emplace(o.key, Position{o.lat, o.lon});
}

void PositionLookup::setFrozen(const std::vector<FrozenPosition>& frozen) {
  frozen_.clear();
  for (const auto& f : frozen)
    if (finitePos(f.lat, f.lon)) frozen_.emplace(f.key, Position{f.lat, f.lon});
}

const Track* PositionLookup::track(std::string_view id) const {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  for (const auto& [key, i] : recent_)
    if (key == id) return i == kNone ? nullptr : &(*tracks_)[i];
  // Misses are remembered too, as kNone; setTracks clears them along with the old indexes.
  const auto it = byId_.find(id);
  const std::size_t i = it == byId_.end() ? kNone : it->second;
  if (recent_.size() < kRecent) recent_.emplace_back(std::string(id), i);
  else recent_[recentNext_++ % kRecent] = {std::string(id), i};
  return i == kNone ? nullptr : &(*tracks_)[i];
}

std::optional<Position> PositionLookup::at(std::string_view id, double ts, bool ignoreFrozen) const {
  return at(device(id, ignoreFrozen), ts);
}

PositionLookup::Device PositionLookup::device(std::string_view id, bool ignoreFrozen) const {
  const Track* t = track(id);
  // An override wins over a frozen position, applies to boats as well as marks, and by id holds
  // even without a track.
  if (!overrides_.empty()) {
    if (auto it = overrides_.find(id); it != overrides_.end()) return {t, it->second};
    if (t) {
      if (auto it = overrides_.find(t->sailNum); it != overrides_.end()) return {t, it->second};
    }
  }
  if (!t) return {};
  if (!ignoreFrozen && (t->isMark || t->isRC) && !frozen_.empty()) {
    if (auto it = frozen_.find(t->id); it != frozen_.end()) return {t, it->second};
    if (auto it = frozen_.find(t->sailNum); it != frozen_.end()) return {t, it->second};
  }
  return {t, std::nullopt};
}

std::optional<Position> interpolateFixes(const Fixes& f, double ts, std::size_t& near) {
  const std::size_t n = f.size();
  if (n < 3 || !std::isfinite(ts) || ts <= f.ts[0] || ts >= f.ts[n - 1]) return interpolateFixes(f, ts);
  // j: the last fix at or before ts (ts[j] <= ts < ts[j + 1]), a few fixes on from the last one found, else searched.
  std::size_t j = near < n - 1 && f.ts[near] <= ts ? near : n;
  // Setting j to n gives up on the hint and leaves the work to the binary search.
  for (std::size_t step = 0; j < n && step < 4 && !(ts < f.ts[j + 1]); ++step) j = j + 2 < n ? j + 1 : n;
  if (j >= n || !(ts < f.ts[j + 1]))
    j = static_cast<std::size_t>(std::upper_bound(f.ts.begin(), f.ts.end(), ts) - f.ts.begin()) - 1;
  near = j;
  std::size_t at = j;
  if (f.ts[j] == ts) {
    // Both pairs around fix j hold ts; the search below takes the one it meets first. Where the times around are
    // distinct, each of its steps is known without reading the fixes.
    if (!(f.ts[j - 1] < ts)) return interpolateFixes(f, ts);
    // The choice matters: a neighbour without a position changes the result. With 10 fixes and j =
    // 7, mid goes 4, then 6, so the pair is 6 and 7 with k = 1.
    std::size_t low = 0, high = n - 2;
    for (;;) {
      const std::size_t mid = (low + high) / 2;
      if (mid + 1 == j || mid == j) {
        at = mid;
        break;
      }
      if (mid < j) low = mid + 1;
      else high = mid - 1;
    }
  }
  const double t0 = f.ts[at], t1 = f.ts[at + 1];
  const double k = (ts - t0) / (t1 - t0);
  const double lat = f.lat[at] + k * (f.lat[at + 1] - f.lat[at]);
  const double lon = f.lon[at] + k * (f.lon[at + 1] - f.lon[at]);
  if (!finitePos(lat, lon)) return Position{f.lat[at], f.lon[at]};
  return Position{lat, lon};
}

std::optional<Position> interpolateFixes(const Fixes& f, double ts) {
  const std::size_t n = f.size();
  if (n == 0) return std::nullopt;
  if (!std::isfinite(ts) || ts <= f.ts[0]) return Position{orZero(f.lat[0]), orZero(f.lon[0])};
  if (ts >= f.ts[n - 1]) return Position{orZero(f.lat[n - 1]), orZero(f.lon[n - 1])};
  std::size_t low = 0, high = n - 2;
  while (low <= high) {
    const std::size_t mid = (low + high) / 2;
    if (f.ts[mid] <= ts && f.ts[mid + 1] >= ts) {
      const double t0 = f.ts[mid], t1 = f.ts[mid + 1];
      // Equal times would divide by zero below.
      if (t1 == t0) return Position{f.lat[mid], f.lon[mid]};
      const double k = (ts - t0) / (t1 - t0);
      const double lat = f.lat[mid] + k * (f.lat[mid + 1] - f.lat[mid]);
      const double lon = f.lon[mid] + k * (f.lon[mid + 1] - f.lon[mid]);
      // One missing end spoils the blend, so the earlier fix is returned as it stands.
      if (!finitePos(lat, lon)) return Position{f.lat[mid], f.lon[mid]};
      return Position{lat, lon};
    }
    if (f.ts[mid] <= ts) {
      low = mid + 1;
    } else {
      // The index is unsigned: mid - 1 would wrap at 0.
      if (mid == 0) break;
      high = mid - 1;
    }
  }
  return std::nullopt;
}

}  // namespace selvane::playback
