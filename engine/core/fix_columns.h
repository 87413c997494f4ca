// A device's fixes as the engine takes them: one column per field, all columns of one length, in time order.
// Missing values are NaN. The page passes the Float64Array columns it keeps per track; native callers pass spans over
// their own vectors (FixStore). A view owns nothing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "engine/core/missing.h"

namespace selvane::core {

struct FixColumns {
  std::span<const double> ts;   // (ms since the epoch), ascending
  std::span<const double> lat;  // (degrees)
  std::span<const double> lon;  // (degrees)
  std::span<const double> cog;  // course over ground (degrees); empty when the fixes carry none
  std::span<const double> sog;  // speed over ground (knots); empty when the fixes carry none

  // The shortest of the position columns, so a ragged input cannot read past its end.
  std::size_t size() const { return std::min(ts.size(), std::min(lat.size(), lon.size())); }
  double cogAt(std::size_t i) const { return i < cog.size() ? cog[i] : kNaN; }
  double sogAt(std::size_t i) const { return i < sog.size() ? sog[i] : kNaN; }
  bool hasPosition(std::size_t i) const { return std::isfinite(lat[i]) && std::isfinite(lon[i]); }
  bool isFiniteFix(std::size_t i) const { return std::isfinite(ts[i]) && hasPosition(i); }
  // Index of the first fix with ts >= t (the number of times when none).
  std::size_t lowerBound(double t) const {
    return static_cast<std::size_t>(std::lower_bound(ts.begin(), ts.end(), t) - ts.begin());
  }
  // Index of the first fix with ts > t (the number of times when none).
  std::size_t upperBound(double t) const {
    return static_cast<std::size_t>(std::upper_bound(ts.begin(), ts.end(), t) - ts.begin());
  }
};

// Columns a caller fills itself (a test, the engine's resident copy of a page track), seen as a view.
struct FixStore {
  std::vector<double> ts, lat, lon, sog, cog;

  std::size_t size() const { return ts.size(); }
  FixColumns view() const { return {ts, lat, lon, cog, sog}; }
  operator FixColumns() const { return view(); }  // NOLINT(google-explicit-constructor): as string to string_view
};

}  // namespace selvane::core
