// A device's fixes as the engine takes them: one column per field, all columns of one length.
// Missing values are NaN. The page passes the Float64Array columns it keeps per track; native callers pass spans over
// their own vectors. Nothing here owns the data.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace selvane::course {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FixColumns {
  std::span<const double> ts;   // (ms since the epoch)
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
};

}  // namespace selvane::course
