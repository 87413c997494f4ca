/*
 * Makes one pass over the fixes, growing a run while the side stays the same and closing it at a
 * change of side or an unusable fix. Settled runs are then kept in order, and tacks are counted
 * between neighbours among them.
 */
#include "engine/export/settled_tacks.h"

#include <cmath>
#include <optional>

#include "engine/core/angles.h"

namespace selvane::exports {

SettledTacks countSettledTacks(const double* ts, const double* cog, const double* sog, std::size_t n, double axisDeg,
                               const SettledTackOptions& options) {
  SettledTacks out;
  std::vector<SideRun> all;
  std::optional<SideRun> run;
  auto endRun = [&] {
    if (run) all.push_back(*run);
    run.reset();
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double speed = std::isnan(sog[i]) ? 0 : sog[i];
    if (!(speed >= options.minSogKn) || std::isnan(cog[i])) {
      endRun();
      continue;
    }
    const double offset = core::angleDiffDeg(cog[i], axisDeg);
    // Negated so that a NaN offset ends the run too.
    if (!(std::fabs(offset) <= options.upwindLimitDeg)) {
      endRun();
      continue;
    }
    const char side = offset > 0 ? 'S' : 'P';
    if (run && run->side == side) {
      run->end = ts[i];
      run->n += 1;
    } else {
      endRun();
      run = SideRun{side, ts[i], ts[i], 1};
    }
  }
  // No later fix closes the last run.
  endRun();
  // Short runs must go before sides are compared: settled P, brief S, settled P leaves PP, no
  // tack.
  for (const auto& r : all)
    if (r.end - r.start >= options.settleMs) out.runs.push_back(r);
  for (std::size_t i = 1; i < out.runs.size(); ++i)
    if (out.runs[i].side != out.runs[i - 1].side) ++out.tacks;
  return out;
}

}  // namespace selvane::exports
