/*
 * Binary searches over the fix times, which must be in ascending order; both return the column's
 * size when no fix qualifies.
 */
#include "engine/wind/track.h"

#include <algorithm>

namespace selvane::wind {

size_t FixColumns::lowerBound(double t) const {
  return static_cast<size_t>(std::lower_bound(ts.begin(), ts.end(), t) - ts.begin());
}

size_t FixColumns::upperBound(double t) const {
  return static_cast<size_t>(std::upper_bound(ts.begin(), ts.end(), t) - ts.begin());
}

}  // namespace selvane::wind
