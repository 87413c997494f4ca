// A track's fixes as race files write them, from the track's columns. Three forms:
//   full      ts, lat, lon, cog, sog, heel (null when none), trim (null when none), state, leg (null when none),
//             values as held;
//   selected  ts, lat, lon, cog, sog, state, leg (null when none), then dtl_meters and dtl_seconds on the fixes
//             that have them;
//   thinned   ts, lat and lon to 6 decimals, cog and sog to 1 decimal, state and leg when the fix has them, heel and
//             trim to 1 decimal when present.
// A field the fix does not hold (cog or sog of a hand-placed mark, a state) is left out, as JSON.stringify leaves
// out an undefined value. The race-state `status` of a fix is never written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/fix_columns.h"
#include "engine/export/json_text.h"

namespace selvane::exports {

enum class FixForm { Full, Selected, Thinned };

// What the files write of one track: its fixes and the further fields they carry, a value per fix in each column
// that is not empty (an empty column: no fix holds the field). NaN marks a value the fix does not hold; `state` is a
// code into `states`, -1 when none.
struct FixFields {
  core::FixColumns fix;
  std::span<const double> heel, trim, leg;
  std::span<const std::int32_t> state;
  const std::vector<std::string>* states = nullptr;
  std::span<const double> dtlMeters, dtlSeconds;
  // Which optional values a fix holds, when a held value may itself be NaN (written as null): bit 0 cog, 1 sog,
  // 2 heel, 3 trim, 4 leg. Empty: a value is held when it is not NaN.
  std::span<const std::uint8_t> present;
};

enum FixField : std::uint8_t { kCog = 1, kSog = 2, kHeel = 4, kTrim = 8, kLeg = 16 };

// Math.round(x * 10^k) / 10^k, as the thinned form rounds (halves upward).
double roundHalfUp(double x, int decimals);

// The fixes kept by thinning at `intervalMs` (default 2000): the first and the last fix, a fix whose leg differs
// from the leg of the last kept fix (two absent legs are equal), and a fix at least the interval after the last
// kept one. Indices in order.
std::vector<std::uint32_t> thinTrack(const double* ts, const double* leg, std::size_t n, double intervalMs = 2000);

// Writes the array of fixes at `depth` in `form`; `indices` picks fixes in order (null: every fix).
void writeFixes(ByteSink& sink, const FixFields& cols, FixForm form, const std::vector<std::uint32_t>* indices,
                int indent, int depth);

}  // namespace selvane::exports
