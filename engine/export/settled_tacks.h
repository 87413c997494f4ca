// Counting a boat's tacks from its settled headings about a course axis. A fix fast enough and with a course lies
// on one side of the axis (within the upwind limit either way); consecutive fixes on one side form a run, and a run
// that lasted the settle time is settled. Each change of side between neighbouring settled runs is a tack, so a
// short hitch that never settles is not counted and two tacks closer than the settle time read as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace selvane::exports {

struct SettledTackOptions {
  double settleMs = 25000;     // a run is settled when it lasts this long, first to last fix (ms)
  double upwindLimitDeg = 100;  // a course further than this from the axis, either way, ends a run (degrees)
  double minSogKn = 1.5;       // a slower fix (or one without a speed) ends a run (knots)
};

// One run of fixes on one side: 'S' when the course lies clockwise of the axis, 'P' otherwise.
struct SideRun {
  char side = 'P';
  double start = 0;  // time of its first fix (ms)
  double end = 0;    // time of its last fix (ms)
  std::uint32_t n = 0;
};

struct SettledTacks {
  int tacks = 0;
  std::vector<SideRun> runs;  // the settled runs, in order
};

// ts, cog (degrees) and sog (knots) of n fixes in time order; NaN where a fix holds no value.
SettledTacks countSettledTacks(const double* ts, const double* cog, const double* sog, std::size_t n, double axisDeg,
                               const SettledTackOptions& options = {});

}  // namespace selvane::exports
