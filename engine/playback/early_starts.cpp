/*
 * Scans a boat's fixes once for the last one with status 1 and derives the three early-start
 * fields from it.
 */
#include "engine/playback/early_starts.h"

namespace selvane::playback::detail {

void flagEarlyStarts(Track& t) {
  if (t.isMark || t.isRC) return;
  const Fixes& f = t.fixes;
  // The size stands for "none flagged", so a boat without fixes counts as not early.
  std::size_t last = f.size();
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f.status[i] == 1) last = i;
  if (last == f.size()) {
    t.isOCS = false;
    t.ocsClearTs = kInf;
    t.ocsLastFlaggedTs = kNaN;
    return;
  }
  t.isOCS = true;
  t.ocsLastFlaggedTs = f.ts[last];
  t.ocsClearTs = last + 1 < f.size() ? f.ts[last + 1] : kInf;
}

}  // namespace selvane::playback::detail
